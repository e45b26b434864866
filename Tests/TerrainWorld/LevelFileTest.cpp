// The level geometry file: the chunk walk, the registry of loaded worlds,
// the world properties, the rooms with their plane trees and versions, and
// the portals with their room lists and blockers. The byte fixtures are laid
// down field by field, apart from the writer, so that a fault the writer and
// the loader share cannot pass; the writer's grids are loaded and dumped too.
#include "ByteFixture.h"
#include "SwdWriter.h"
#include "TestLogCapture.h"

#include "Core/ConVar.h"
#include "Core/VScriptBuilder.h"
#include "Core/VScriptMemoryStream.h"
#include "Platform/Vfs/Vfs.h"
#include "TerrainWorld/LevelFile.h"
#include "TerrainWorld/TerrainWorld.h"
#include "World/LevelFileListener.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace Vask;
using VaskTest::Bytes;

// A chunk header with the tag stored as the loader reads it (the name's
// last letter first).
Bytes Chunk(uint32_t tag, const Bytes& payload)
{
    Bytes b;
    // The size word counts the payload alone, without the eight bytes of tag and size, so the next
    // header stands at the start of the payload plus this number. A payload of 12 bytes makes a
    // chunk of 20.
    b.U32(tag).U32(payload.Size());
    return b.Append(payload);
}

// Lays the chunks end to end with no padding behind eight bytes of magic and a zero word. The
// first chunk header therefore stands at offset 8, the position that the truncated header warning
// and the dump test both look for.
Bytes File(std::initializer_list<Bytes> chunks)
{
    // The magic's bytes as stored: 53 4D 57 44.
    Bytes b;
    b.U8('S').U8('M').U8('W').U8('D').U32(0);
    for (const Bytes& chunk : chunks)
        b.Append(chunk);
    return b;
}

// The 16-bit length counts the closing zero as well. "Hall" is stored as the number 5 followed by
// five bytes, seven bytes in all; sizes worked out by hand for cut records must include both the
// length word and the zero.
Bytes ShortString(const char* text)
{
    Bytes b;
    b.U16(static_cast<uint32_t>(std::strlen(text) + 1));
    for (const char* c = text; *c; ++c)
        b.U8(static_cast<uint8_t>(*c));
    return b.U8(0);
}

// One logged callback. All kinds share one list so that their order can be checked too; value
// holds the chunk size for an object chunk and the fraction for a progress step, and stays 0 for
// the others.
struct Call {
    std::string what;
    uint32_t tag = 0;
    float value = 0.0f;
};

// Records the calls; takes object chunks when asked to and reads their
// first word to show where the stream stands.
class RecordingFileListener : public LevelFileListener {
public:
    bool OnObjectChunk(IFileStream* stream, uint32_t tag, uint32_t size) override
    {
        calls.push_back({"object", tag, static_cast<float>(size)});
        // This takes four bytes from the stream, so an object chunk shown to this listener needs a
        // payload of at least one word. A payload of 12 bytes is left with eight unread, and the
        // loader has to find the next chunk from the header and not from where the listener
        // stopped.
        firstWords.push_back(stream->ReadU32());
        return takeObjects;
    }
    bool OnWorldObject(IFileStream*, Brush*, uint32_t tag) override
    {
        // World objects are noted and then declined.
        calls.push_back({"world", tag});
        return false;
    }
    void OnChunkBegin(uint32_t tag) override { calls.push_back({"begin", tag}); }
    void OnChunkProgress(float fraction) override { calls.push_back({"progress", 0, fraction}); }
    void OnChunkEnd() override { calls.push_back({"end"}); }

    // Keeps the order of the calls and drops begin, end and object entries, so that a test can
    // compare the whole sequence of fractions with a literal vector in one step.
    std::vector<float> Progress() const
    {
        std::vector<float> out;
        for (const Call& call : calls)
            if (call.what == "progress")
                out.push_back(call.value);
        return out;
    }

    // The answer OnObjectChunk gives. With false the loader is expected to treat the chunk as one
    // nobody knows and to log its tag.
    bool takeObjects = true;
    std::vector<Call> calls;
    // Runs parallel to the "object" entries of calls: the first word of the first object chunk is
    // at index 0, and so on.
    std::vector<uint32_t> firstWords;
};

// The default path is part of what the tests check: warnings quote it, and two worlds loaded under
// it count as worlds of the same file, which is how the lightmap test gets its shared texture set.
bool Load(TerrainWorld& world, const Bytes& bytes, LevelFileListener* listener = nullptr,
          const char* path = "levels\\demo\\demo.swd")
{
    // The stream lives for this call alone, so whatever a test reads afterwards is what the world
    // itself has kept.
    VScriptMemoryStream stream(bytes.data.data(), bytes.Size());
    return world.LoadLevelStream(&stream, path, listener);
}

// --- rooms, laid down by hand

struct RoomFixture {
    // The defaults make a well-formed room that holds the points strictly inside the box 0..10. A
    // test changes the field it is about and leaves the rest valid, so that a refusal can be
    // traced to that one field.
    uint32_t flags = 0;
    uint32_t geometryVersion = VISA_GEOMETRY_VERSION;
    // Planes of a box 0..10 on every axis, facing out.
    std::vector<std::vector<float>> planes = {{-1, 0, 0, 0}, {1, 0, 0, -10}, {0, -1, 0, 0},
                                              {0, 1, 0, -10}, {0, 0, -1, 0}, {0, 0, 1, -10}};
    // The side of a point is the sign of normal times point plus the fourth number, with zero
    // counted as the front. For the plane (1, 0, 0, -10), x = 8 gives -2 and lies behind, x = 10
    // gives 0 and lies in front. frontOutside ends the walk in front as outside, and the front
    // index is then unused; a back index of 0xFFFF ends it as inside. A noBox of 0 also tests the
    // node's own box.
    struct Node {
        uint16_t front, back, plane;
        uint8_t frontOutside, noBox;
    };
    // A chain of the six planes; the first node gated by the box 0..10.
    std::vector<Node> nodes = {{0, 1, 0, 1, 0}, {0, 2, 1, 1, 1}, {0, 3, 2, 1, 1},
                               {0, 4, 3, 1, 1}, {0, 5, 4, 1, 1}, {0, 0xFFFF, 5, 1, 1}};
    std::vector<uint32_t> members;
    // The red channel is in bits 16 to 23: the tests expect the first ambient float to be 0x33 /
    // 255.
    uint32_t ambient = 0xFF336699;
    // Indices of rooms in the store, not their identifiers. An index past the last room may appear
    // here and is passed over without a warning.
    std::vector<uint32_t> visible;
    uint32_t id = 7;
    int32_t secondId = 9;
    uint16_t group = 3;
    bool fog = false;
    const char* volumeTexture = nullptr;
    // Two pairs of start and count: the first pair selects from the text parameters, the second
    // from the value parameters. A count of 0 selects nothing.
    uint16_t slices[4] = {0, 0, 0, 0};
    // The fraction is there to show the truncation: 2.7 has to arrive as mode 2, where rounding
    // would give 3.
    float dofMode = 2.7f;
};

// Writes the shape part of a room record. The sections marked as skipped still get one entry each,
// because a loader that stepped over them by a wrong size would then read the plane or node count
// from the wrong place and fail visibly.
Bytes Geometry(const RoomFixture& room)
{
    Bytes b;
    b.U32(room.flags).U32(room.geometryVersion);
    b.U32(1).Floats({1, 2, 3});  // one vertex, skipped
    b.U32(static_cast<uint32_t>(room.planes.size()));
    for (const auto& plane : room.planes)
        for (float f : plane)
            b.F32(f);
    b.U32(1).U16(0);             // skipped
    b.U32(1).Floats({0, 0, 0, 0});  // skipped
    b.U32(static_cast<uint32_t>(room.nodes.size()));
    // A node takes 32 bytes: three 16-bit indices, two bytes and six floats. All nodes are given
    // the same box, so noBox alone decides whether a node tests it.
    for (const auto& node : room.nodes)
        b.U16(node.front).U16(node.back).U16(node.plane).U8(node.frontOutside).U8(node.noBox).Floats(
            {0, 0, 0, 10, 10, 10});
    b.U32(1);
    // The 28 bytes of the one extra record count up from 0, so a check that byte 27 holds 27 shows
    // that the record arrived whole and in place.
    for (int i = 0; i < 28; ++i)
        b.U8(static_cast<uint32_t>(i));
    b.Floats({0, 0, 0, 10, 10, 10});
    return b;
}

// Writes a record with the fields that the given version has and no others. A record written for
// one version and announced as another would shift the fields behind it, so callers pass the same
// number here and to Rooms.
Bytes Room(const RoomFixture& room, uint32_t version, const char* name = "Hall")
{
    Bytes b = ShortString(name);
    b.Append(Geometry(room));
    b.U32(static_cast<uint32_t>(room.members.size()));
    for (uint32_t m : room.members)
        b.U32(m);
    b.U32(room.ambient).U32(0xFF112233);
    b.U32(static_cast<uint32_t>(room.visible.size()));
    for (uint32_t v : room.visible)
        b.U32(v);
    // These values sit behind two lists of variable length and in front of the fields that depend
    // on the version. Finding 5 and 0.5 in the loaded room shows that both lists were passed at
    // their right length.
    b.U32(5).F32(0.5f).F32(2.0f);
    // The versions 0x10A to 0x10F are smaller than 0x110 as numbers but carry the complete record.
    // Without this mapping a record of version 0x10C would end after secondId, while the version
    // test expects its later fields, such as the group, to be read.
    const bool full = version >= 0x10A && version <= 0x10F;
    const uint32_t v = full ? 0x115 : version;
    if (v >= 0x106)
        b.U8(4);
    if (v >= 0x107)
        b.U32(11);
    if (v >= 0x108)
        b.U32(room.id);
    if (v >= 0x109)
        b.I32(room.secondId);
    if (v >= 0x110)
        b.U8(6);
    if (v >= 0x111) {
        // Both presence bytes are inverted: 0 means that the data follows, 1 that it does not.
        // With fog four floats come next; with a volume texture one float and the name.
        b.U8(room.fog ? 0 : 1);
        if (room.fog)
            b.Floats({0.5f, 0.25f, 0.125f, 0.01f});
        b.U8(room.volumeTexture ? 0 : 1);
        if (room.volumeTexture)
            b.F32(1.0f).Append(ShortString(room.volumeTexture));
    }
    if (v >= 0x113)
        b.U16(room.slices[0]).U16(room.slices[1]).U16(room.slices[2]).U16(room.slices[3]);
    if (v >= 0x114)
        b.Floats({room.dofMode, 0.1f, 0.2f, 0.3f});
    if (v >= 0x115)
        b.U16(room.group);
    return b;
}

Bytes Rooms(uint32_t version, std::initializer_list<Bytes> records)
{
    // The count is the true number of records. A test that needs a count that does not match its
    // data builds the payload itself.
    Bytes b;
    b.U32(static_cast<uint32_t>(records.size())).U32(version);
    for (const Bytes& r : records)
        b.Append(r);
    return Chunk(SWD_VISA, b);
}

// --- portals, laid down by hand

struct PortalFixture {
    // The id is only a label: front and back are indices of rooms, and the lists of a room hold
    // indices of portals. A side of -1 leads out of the level, which makes the portal an exit of
    // the room on the other side.
    int32_t id = 1;
    int32_t front = 0;
    int32_t back = 1;
    uint32_t flags = 1;
    int vertices = 4;
    // Stored as a distance and loaded as its square; zero or a negative number means that the
    // portal has no range.
    float range = 0.0f;
    uint32_t blocker = 0;
};

Bytes PortalRecord(const PortalFixture& p, uint32_t version)
{
    Bytes b = ShortString("Door");
    b.I32(p.id).I32(p.front).I32(p.back).U32(p.flags).U32(static_cast<uint32_t>(p.vertices));
    // The vertices climb in pairs at x = 10: (10, 0, 4), (10, 3, 4), (10, 0, 5), (10, 3, 5), and a
    // fifth would be (10, 0, 6). The integer division i / 2 makes the steps in z, which is why the
    // test looks for z = 6 in vertex 4.
    for (int i = 0; i < p.vertices; ++i)
        b.Floats({10.0f, static_cast<float>(i % 2) * 3.0f, 4.0f + static_cast<float>(i / 2)});
    // The box is written independently of the polygon and reaches z = 6 even when four vertices
    // stop at 5. A centre at z = 5 thus comes from the box; one taken from the polygon would be at
    // 4.5.
    b.Floats({1, 0, 0}).Floats({10, 0, 4, 10, 3, 6}).F32(p.range);
    // The identifier is present in the record only with the flag set. Written without the flag it
    // would be read as the start of the next record.
    if (p.flags & PORTAL_HAS_BLOCKER)
        b.U32(p.blocker);
    if (version == PORTAL_VERSION_2)
        b.U32(42).Floats({1, 2, 3});
    return b;
}

Bytes Portals(uint32_t version, const std::vector<PortalFixture>& portals)
{
    Bytes b;
    b.U32(static_cast<uint32_t>(portals.size())).U32(version);
    for (const PortalFixture& p : portals)
        b.Append(PortalRecord(p, version));
    return Chunk(SWD_PRTL, b);
}

// A value-tree payload of the world properties.
Bytes Properties(const VScriptBuilderNode& root)
{
    char* data = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&data, &size);
    root.Write(memory);
    // The pointer and the size are settled when the stream is closed, so the bytes can be copied
    // only after this call. The buffer was allocated by the C library and is then released with
    // free.
    std::fclose(memory);
    Bytes b;
    b.data.assign(data, data + size);
    std::free(data);
    return Chunk(SWD_PROP, b);
}

// Adds one attribute with all the values in it, not one attribute for each value: a colour or a
// direction is a single name with three or four floats.
void AddFloats(VScriptBuilderNode* node, const char* name, std::initializer_list<float> values)
{
    VScriptBuilderAttribute* attribute = node->AddAttribute(name);
    for (float f : values)
        attribute->AddFloat(f);
}

// ---------------------------------------------------------------------------
// The container

TEST(LevelFileWalk, MagicOnlyLoadsAnEmptyWorldAndAWrongMagicNothing)
{
    VaskTest::LogCapture log;
    TerrainWorld world;
    EXPECT_TRUE(Load(world, File({})));
    EXPECT_EQ(world.m_nVisAreas, 0);
    EXPECT_EQ(world.m_nPortals, 0);
    EXPECT_EQ(world.m_opQuadTree, nullptr);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_STREQ(world.m_sLevelFile.c_str(), "levels\\demo\\demo.swd");

    TerrainWorld other;
    // The right four letters in another order must be refused, and the warning must quote the path
    // as it was passed in.
    Bytes wrong;
    wrong.Tag("SWMD").U32(0);
    EXPECT_FALSE(Load(other, wrong, nullptr, "levels\\x.swd"));
    EXPECT_TRUE(log.Contains("WARNING: Unrecognized file identifier <levels\\x.swd>"));
    // Two bytes that match the start of the magic, after which the data ends. A comparison that
    // accepted a partial read would take this for a level.
    EXPECT_FALSE(Load(other, Bytes{}.U16(0x4D53), nullptr, "levels\\x.swd"));
    world.Clear();
}

TEST(LevelFileWalk, MissingFileIsFalseWithoutAMessage)
{
    VaskTest::LogCapture log;
    // LoadLevelFile opens its file through the file system layer, so that has to be running;
    // otherwise the false could come from the missing layer and not from the missing file.
    ASSERT_TRUE(VFS_Init());
    TerrainWorld world;
    EXPECT_FALSE(world.LoadLevelFile("levels\\nowhere\\nowhere.swd", nullptr));
    EXPECT_TRUE(log.lines.empty());
    VFS_Shutdown();
}

TEST(LevelFileWalk, EachChunkStartsWhereTheHeaderBeforeItSays)
{
    // The custom parameters chunk carries bytes its reader leaves, the first
    // room chunk is shorter than its records: neither moves the next chunk.
    Bytes params;
    // One text parameter with key 5, a count of zero value parameters, and then two words that
    // belong to nothing. The reader stops before these two, and the walk has to step over them.
    params.U32(VACP_VERSION).U32(1).U32(5).Append(ShortString("lamp")).U32(0).U32(0xDEADBEEF).U32(0xDEADBEEF);
    const Bytes cut = Rooms(0x115, {Room(RoomFixture{}, 0x115)});
    // A room chunk whose header claims only the first 20 bytes of its payload.
    Bytes under;
    // The 20 bytes hold the room count, the version and the first 12 bytes of a record, so one
    // room is announced and cannot fit. The slice begins at byte 8 of the full chunk to leave out
    // its own header.
    under.U32(SWD_VISA).U32(20);
    under.data.insert(under.data.end(), cut.data.begin() + 8, cut.data.begin() + 28);

    VaskTest::LogCapture log;
    RecordingFileListener listener;
    TerrainWorld world;
    const Bytes file = File({Chunk(SWD_VACP, params), under, Chunk(MakeCode("ENTY"), Bytes{}.U32(77).U32(1).U32(2))});
    ASSERT_TRUE(Load(world, file, &listener));
    EXPECT_EQ(world.m_nVisAreaTextParams, 1);
    EXPECT_STREQ(world.m_aVisAreaTextParams[0].text.c_str(), "lamp");
    EXPECT_TRUE(log.Contains("WARNING: Visarea store of 1 rooms is longer than its chunk"));
    // The word 77 is the start of the last payload. Reading it here proves that neither the unread
    // words nor the short room chunk moved the position of the following header.
    ASSERT_EQ(listener.firstWords.size(), 1u);
    EXPECT_EQ(listener.firstWords[0], 77u);
    world.Clear();
}

TEST(LevelFileWalk, ObjectChunksGoToTheListenerOrAreLoggedBySpelledTag)
{
    const uint32_t entity = MakeCode("ENTY");
    const Bytes file = File({Chunk(entity, Bytes{}.U32(1).U32(2).U32(3))});
    struct Case {
        bool listener;
        bool takes;
        bool logged;
    } cases[] = {{false, false, true}, {true, false, true}, {true, true, false}};
    // The log has to name the chunk both when there is no listener and when the listener declines;
    // it stays quiet only when the listener takes the chunk. The 12 in the message is the payload
    // of three words.
    for (const Case& c : cases) {
        VaskTest::LogCapture log;
        RecordingFileListener listener;
        listener.takeObjects = c.takes;
        TerrainWorld world;
        EXPECT_TRUE(Load(world, file, c.listener ? &listener : nullptr));
        EXPECT_EQ(log.Contains("WARNING: Unrecognized swd chunk('ENTY',12)"), c.logged) << c.listener << c.takes;
        if (c.listener) {
            ASSERT_EQ(listener.calls.size(), 1u);
            EXPECT_EQ(listener.calls[0].tag, entity);
            EXPECT_EQ(listener.firstWords[0], 1u);
        }
        world.Clear();
    }
}

TEST(LevelFileWalk, TagsAreWordsSoTheirBytesRunBackwards)
{
    // "VISA" laid down in text order is the word 'ASIV': an object chunk.
    Bytes textOrder;
    // Tag lays the letters down in the order given, while the loader reads the four bytes as one
    // little-endian word whose last letter is stored first. The same letters in text order
    // therefore name a different chunk.
    textOrder.Tag("VISA").U32(4).U32(0);
    Bytes file = File({});
    file.Append(textOrder);
    VaskTest::LogCapture log;
    TerrainWorld world;
    EXPECT_TRUE(Load(world, file));
    EXPECT_TRUE(log.Contains("WARNING: Unrecognized swd chunk('ASIV',4)"));

    // The same chunk as the loader expects it: bytes 41 53 49 56.
    Bytes stored;
    // The payload is a single zero, a room count of none with no version behind it. The log must
    // stay empty, so a store of no rooms ends there without a complaint.
    stored.Tag("ASIV").U32(4).U32(0);
    EXPECT_EQ(stored.data[0], 'A');
    Bytes second = File({});
    second.Append(stored);
    VaskTest::LogCapture quiet;
    TerrainWorld other;
    EXPECT_TRUE(Load(other, second));
    EXPECT_TRUE(quiet.lines.empty());
    world.Clear();
    other.Clear();
}

TEST(LevelFileWalk, ASizePastTheEndOrACutHeaderEndsTheWalk)
{
    // The payload begins at offset 16. In 32 bits, 16 + 0xFFFFFFF8 is 8, the position of this very
    // header, and the walk would never end. The size 100 has just eight bytes behind it and is
    // refused the same way, while 4 fits exactly and reaches the listener.
    struct Case {
        uint32_t size;
        size_t trailing;
        const char* message;
    } cases[] = {
        {0xFFFFFFF8u, 0, "runs past the end"},  // would wrap a 32-bit position back onto itself
        {0xFFFFFFFFu, 0, "runs past the end"},
        {100, 4, "runs past the end"},
        {4, 0, nullptr},
    };
    for (const Case& c : cases) {
        Bytes file = File({});
        file.U32(MakeCode("ENTY")).U32(c.size).U32(0);
        for (size_t i = 0; i < c.trailing; ++i)
            file.U8(0);
        VaskTest::LogCapture log;
        RecordingFileListener listener;
        TerrainWorld world;
        // A damaged chunk ends the walk but does not make the load fail: what was read before it
        // remains, and the damage shows in the log alone.
        EXPECT_TRUE(Load(world, file, &listener));
        if (c.message) {
            EXPECT_TRUE(log.Contains(c.message)) << c.size;
            EXPECT_TRUE(listener.calls.empty());
        } else {
            EXPECT_EQ(listener.calls.size(), 1u);
        }
        world.Clear();
    }
    Bytes cutHeader = File({});
    // Six bytes of a header that needs eight. The warning names offset 8, where this header
    // begins, not the place where the data ends.
    cutHeader.U32(MakeCode("ENTY")).U16(0);
    VaskTest::LogCapture log;
    TerrainWorld world;
    EXPECT_TRUE(Load(world, cutHeader));
    EXPECT_TRUE(log.Contains("WARNING: Truncated swd chunk header at 8"));
    world.Clear();
}

TEST(LevelFileWalk, ChunksOutOfOrderLeaveTheLaterStoresUnlinked)
{
    // Portals before rooms find no rooms; parameters after rooms give no
    // slices; a second room chunk is refused.
    RoomFixture sliced;
    // Asks for one text beginning at index 0. It would be granted if the parameters had been read
    // first; here they follow the rooms, so the room ends up with none.
    sliced.slices[1] = 1;
    Bytes params;
    params.U32(VACP_VERSION).U32(1).U32(5).Append(ShortString("lamp")).U32(0);
    VaskTest::LogCapture log;
    TerrainWorld world;
    // The links are made from what is loaded at the time a chunk is read. The order rooms before
    // portals and parameters before rooms is therefore a rule of the format, and breaking it
    // yields empty links and not a failed load.
    ASSERT_TRUE(Load(world, File({Portals(PORTAL_VERSION_1, {PortalFixture{}}), Rooms(0x115, {Room(sliced, 0x115)}),
                                  Chunk(SWD_VACP, params), Rooms(0x115, {Room(sliced, 0x115)})})));
    ASSERT_EQ(world.m_nPortals, 1);
    EXPECT_EQ(world.m_aPortals[0].m_apAreas[0], nullptr);
    EXPECT_EQ(world.m_aPortals[0].m_apAreas[1], nullptr);
    ASSERT_EQ(world.m_nVisAreas, 1);
    EXPECT_EQ(world.m_aVisAreas[0].GetPortalCount(), 0);
    EXPECT_EQ(world.m_aVisAreas[0].m_nTextParams, 0);
    EXPECT_TRUE(log.Contains("WARNING: Second visarea store ignored"));
    world.Clear();
}

TEST(LevelFileRegistry, ASecondWorldOfTheSameFileFindsTheFirst)
{
    VaskTest::LogCapture log;
    // The registry is shared by the whole process, so the counts are compared with the number
    // found at the start and not with fixed values.
    const int32_t before = GetLoadedWorldCount();
    {
        TerrainWorld first;
        TerrainWorld second;
        TerrainWorld third;
        ASSERT_TRUE(Load(first, File({}), nullptr, "Levels\\Demo\\Demo.swd"));
        EXPECT_EQ(GetEarlierWorld(), nullptr);
        // The three paths differ in letter case alone and must be taken for the same file.
        ASSERT_TRUE(Load(second, File({}), nullptr, "levels\\demo\\demo.SWD"));
        EXPECT_EQ(GetEarlierWorld(), &first);
        EXPECT_EQ(GetLoadedWorldCount(), before + 2);
        // Clearing a world takes it out of the registry at once, and it must no longer be offered
        // as the earlier world. The next load of the path then finds the second one.
        first.Clear();
        EXPECT_EQ(GetEarlierWorld(), nullptr);
        EXPECT_EQ(GetLoadedWorldCount(), before + 1);
        ASSERT_TRUE(Load(third, File({}), nullptr, "levels\\demo\\demo.swd"));
        EXPECT_EQ(GetEarlierWorld(), &second);
    }
    // The second and third worlds were not cleared by hand: leaving the scope has to take them out
    // of the registry.
    EXPECT_EQ(GetLoadedWorldCount(), before);
}

// ---------------------------------------------------------------------------
// World properties

TEST(LevelProperties, QuadTreeSunAndFilters)
{
    ConVar& projection = Vask::r_shadowprojfactor;
    // A low sun, with a vertical part of -0.3, raises the projection factor from 1.0 to 1.2. At
    // -0.5 the factor stays as it is, and one that is already 1.5 is not lowered to 1.2.
    struct Case {
        float sunY;
        float before;
        float after;
    } cases[] = {{-0.3f, 1.0f, 1.2f}, {-0.5f, 1.0f, 1.0f}, {-0.3f, 1.5f, 1.5f}};
    for (const Case& c : cases) {
        projection.SetFloat(c.before);
        // Switched on beforehand because the properties below do not mention it: the test wants to
        // see the load switch it off, not to find it off by default.
        r_glow.SetBool(true);
        VScriptBuilderNode root;
        VScriptBuilderNode* tree = root.AddChild("QuadTree");
        AddFloats(tree, "AreaWidth", {256});
        AddFloats(tree, "AreaLength", {256});
        tree->AddAttribute("Subdiv")->AddInt(8);
        VScriptBuilderNode* env = root.AddChild("Env");
        VScriptBuilderNode* sun = env->AddChild("SunLight");
        AddFloats(sun, "Ambient", {1.0f, 0.5f, 0.0f});
        AddFloats(sun, "Direction", {0.0f, c.sunY, 0.9f});
        AddFloats(sun, "Shadow", {0.25f});
        AddFloats(env, "FogStart", {0.5f});
        root.AddChild("Terrain");
        AddFloats(root.AddChild("Filters"), "ColorFactor", {0.1f, 0.2f, 0.3f, 0.0f});

        VaskTest::LogCapture log;
        RecordingFileListener listener;
        TerrainWorld world;
        ASSERT_TRUE(Load(world, File({Properties(root)}), &listener));
        ASSERT_NE(world.m_opQuadTree, nullptr);
        const LevelEnvironment& e = world.m_levelFile.env;
        // The channels are multiplied by 255 and cut to whole numbers: 1.0 gives FF, 0.5 gives
        // 127.5 and so 7F, 0.0 gives 00, below a full alpha byte. Rounding would give 80 in the
        // middle.
        EXPECT_EQ(e.sunAmbientPacked, 0xFFFF7F00u);
        EXPECT_FLOAT_EQ(e.sunVector[1], -c.sunY);
        // The stored shadow of 0.25 arrives as its complement, 0.75, both here and in the shadow
        // colour. The direction is turned round as well: the vertical part changes its sign.
        EXPECT_FLOAT_EQ(e.sunVector[3], 0.75f);
        EXPECT_FLOAT_EQ(e.shadowColour[0], 0.75f);
        EXPECT_TRUE(e.sunDefined);
        EXPECT_TRUE(e.hasOutdoor);
        EXPECT_FLOAT_EQ(e.fogStart, 0.5f);
        // The end and the colour of the fog are not in the tree, so these two are the defaults
        // that remain when the file gives only the start.
        EXPECT_FLOAT_EQ(e.fogEnd, 0.95f);
        EXPECT_EQ(e.fogColour, 0xFFFFFFFFu);
        EXPECT_FLOAT_EQ(e.colourFilter[1][2], 0.3f);
        EXPECT_FALSE(world.m_levelFile.colourFilterWanted);
        EXPECT_FLOAT_EQ(projection.GetFloat(), c.after) << c.sunY << " " << c.before;
        EXPECT_FALSE(r_glow.GetBool());  // absent: off, whatever the last level had
        EXPECT_EQ(listener.Progress(), (std::vector<float>{0.1f, 0.6f, 1.0f}));
        ASSERT_GE(listener.calls.size(), 2u);
        EXPECT_EQ(listener.calls.front().what, "begin");
        EXPECT_EQ(listener.calls.back().what, "end");
        world.Clear();
    }
    // The variable is global and outlives the test, so it is put back to 1.0 for whatever runs
    // next.
    projection.SetFloat(1.0f);
}

// A subdivision the writer refuses, or an ambient colour whose channels
// times 255 no integer holds, is refused with a warning: the default
// subdivision is taken (16,384 once aborted the load on its allocation), the
// ambient colour stays as it was.
TEST(LevelProperties, ValuesBeyondWhatTheWriterWritesAreRefused)
{
    const float nan = std::nanf("");
    // The number 12 is refused although it lies between the accepted 8 and 64, so the range is not
    // the only condition. For each refused subdivision the tree is made with 16, and the ambient
    // colour in the same payload is still taken.
    struct Case {
        int32_t subdiv;
        float ambient[3];
        int32_t size;
        const char* warning;
    } cases[] = {
        {64, {0.5f, 1.0f, 0.0f}, 64, nullptr},
        {2048, {0.5f, 1.0f, 0.0f}, 16, "WARNING: Quadtree subdivision 2048 of <levels\\demo\\demo.swd> is not"},
        {16384, {0.5f, 1.0f, 0.0f}, 16, "WARNING: Quadtree subdivision 16384"},
        {12, {0.5f, 1.0f, 0.0f}, 16, "WARNING: Quadtree subdivision 12"},
        {-8, {0.5f, 1.0f, 0.0f}, 16, "WARNING: Quadtree subdivision -8"},
        {8, {1e10f, 1.0f, 0.0f}, 8, "WARNING: Sun ambient colour (1e+10, 1, 0) of <levels\\demo\\demo.swd>"},
        {8, {0.5f, nan, 0.0f}, 8, "WARNING: Sun ambient colour (0.5, nan, 0)"},
        {8, {0.5f, 1.0f, -3e9f}, 8, "WARNING: Sun ambient colour (0.5, 1, -3e+09)"},
    };
    for (const Case& c : cases) {
        VScriptBuilderNode root;
        VScriptBuilderNode* tree = root.AddChild("QuadTree");
        AddFloats(tree, "AreaWidth", {256});
        AddFloats(tree, "AreaLength", {256});
        tree->AddAttribute("Subdiv")->AddInt(c.subdiv);
        AddFloats(root.AddChild("Env")->AddChild("SunLight"), "Ambient", {c.ambient[0], c.ambient[1], c.ambient[2]});

        VaskTest::LogCapture log;
        TerrainWorld world;
        ASSERT_TRUE(Load(world, File({Properties(root)})));
        ASSERT_NE(world.m_opQuadTree, nullptr);
        EXPECT_EQ(world.m_opQuadTree->m_iSize, c.size) << c.subdiv;
        // The comparisons are written so that a NaN channel makes the result false by itself,
        // since NaN equals nothing.
        const bool ambientTaken = c.ambient[1] == 1.0f && c.ambient[2] == 0.0f && c.ambient[0] == 0.5f;
        // A refused colour leaves the value a fresh environment has, so the expectation is taken
        // from a default object and not repeated as a number. The accepted 0.5, 1.0, 0.0 packs to
        // 7F, FF, 00.
        EXPECT_EQ(world.m_levelFile.env.sunAmbientPacked, ambientTaken ? 0xFF7FFF00u : LevelEnvironment{}.sunAmbientPacked);
        EXPECT_EQ(world.m_sun.ambient[1], ambientTaken ? 1.0f : LevelEnvironment{}.sunAmbient[1]);
        // One comparison covers both directions: a row with a warning must find its text, and a
        // row without one must find no "WARNING" at all.
        EXPECT_TRUE(log.Contains(c.warning ? c.warning : "WARNING") == (c.warning != nullptr)) << log.Text();
        world.Clear();
    }
}

TEST(LevelProperties, AnEmptyOrDamagedTreeWarnsOfTheMissingQuadTree)
{
    // The first payload has no bytes and the second has two words that form no usable tree. Both
    // must end like a tree without a QuadTree node: a warning, no quad tree, and a load that still
    // succeeds.
    for (const Bytes& payload : {Bytes{}, Bytes{}.U32(0x100).U32(0xFFFFFF)}) {
        VaskTest::LogCapture log;
        TerrainWorld world;
        ASSERT_TRUE(Load(world, File({Chunk(SWD_PROP, payload)})));
        EXPECT_TRUE(log.Contains("WARNING: Quadtree not defined"));
        EXPECT_EQ(world.m_opQuadTree, nullptr);
        world.Clear();
    }
}

// ---------------------------------------------------------------------------
// Rooms

TEST(VisAreaStore, PlaneTreeContainsTheBoxAndStopsAtItsPlanes)
{
    // The same room without the box test on the first node. It must give the same answers, which
    // shows that the six planes alone describe the box.
    RoomFixture noBox;
    noBox.nodes[0].noBox = 1;
    // Inside below x = 5; the front of that plane goes on to x = 8.
    RoomFixture frontChain;
    frontChain.planes = {{1, 0, 0, -5}, {1, 0, 0, -8}};
    // At (5, 5, 5) the first plane gives 0, so the walk goes to node 1, where 5 - 8 is negative,
    // and the point is inside. At (-1, 5, 5) the first plane alone would say inside; the box 0..10
    // of node 0, left active here, keeps the point out.
    frontChain.nodes = {{1, 0xFFFF, 0, 0, 0}, {0, 0xFFFF, 1, 1, 1}};
    TerrainWorld world;
    VaskTest::LogCapture log;
    ASSERT_TRUE(Load(world, File({Rooms(0x115, {Room(RoomFixture{}, 0x115), Room(noBox, 0x115),
                                                 Room(frontChain, 0x115)})})));
    ASSERT_EQ(world.m_nVisAreas, 3);
    const VisArea& box = world.m_aVisAreas[0];
    const VisArea& planes = world.m_aVisAreas[1];
    const VisArea& front = world.m_aVisAreas[2];
    struct Case {
        Vec3 p;
        bool inBox;
        bool inFront;
    } cases[] = {
        {{5, 5, 5}, true, true},  // on the first plane of the chain: on to its front child
        {{1, 1, 1}, true, true},
        {{8, 5, 5}, true, false},  // on the second: its front is outside
        {{10, 5, 5}, false, false},  // on a wall of the box room: outside
        {{-1, 5, 5}, false, false},
        {{5, 11, 5}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(box.Contains(c.p), c.inBox) << c.p.x << "," << c.p.y << "," << c.p.z;
        EXPECT_EQ(planes.Contains(c.p), c.inBox) << c.p.x << "," << c.p.y << "," << c.p.z;
        EXPECT_EQ(front.Contains(c.p), c.inFront) << c.p.x << "," << c.p.y << "," << c.p.z;
    }
    EXPECT_TRUE(log.lines.empty());
    world.Clear();
}

TEST(VisAreaStore, MalformedPlaneTreesAreRefusedAndContainNothing)
{
    using Node = RoomFixture::Node;
    // The rows give the rules for a tree: a child comes after its parent, so that a walk cannot
    // run in a circle; child and plane indices lie within their arrays; and 0xFFFF may end the
    // back side but not a front side that is not marked outside.
    struct Case {
        const char* name;
        std::vector<Node> nodes;
    } cases[] = {
        {"none", {}},
        {"back up the tree", {{0, 1, 0, 1, 0}, {0, 0, 1, 1, 1}}},
        {"back to itself", {{0, 0, 0, 1, 0}}},
        {"front past the end", {{9, 0xFFFF, 0, 0, 0}}},
        {"back past the end", {{0, 4, 0, 1, 0}}},
        {"plane past the end", {{0, 0xFFFF, 6, 1, 0}}},
        {"front inside", {{0xFFFF, 0xFFFF, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        RoomFixture room;
        room.nodes = c.nodes;
        VaskTest::LogCapture log;
        TerrainWorld world;
        ASSERT_TRUE(Load(world, File({Rooms(0x115, {Room(room, 0x115), Room(RoomFixture{}, 0x115, "Next")})})));
        ASSERT_EQ(world.m_nVisAreas, 2);
        for (const Vec3& p : {Vec3{5, 5, 5}, Vec3{0, 0, 0}, Vec3{10, 10, 10}, Vec3{-5, 5, 5}})
            EXPECT_FALSE(world.m_aVisAreas[0].Contains(p)) << c.name;
        // A room with no nodes at all is valid: it holds no point, gives no warning, and the
        // record after it is read as usual.
        const bool refused = !c.nodes.empty();
        EXPECT_EQ(log.Contains("WARNING: Failed to load VisArea(Hall)"), refused) << c.name;
        // A refused record ends the chunk: the next room is not read.
        EXPECT_EQ(world.m_aVisAreas[1].Contains(Vec3{5, 5, 5}), !refused) << c.name;
        world.Clear();
    }
}

TEST(VisAreaStore, EachVersionReadsItsFields)
{
    // The values in a row are what a loaded room must show: for a field its version lacks this is
    // the default, such as -1 for the group or 0xFFFF for the area code. Rows marked as not read
    // cover numbers below, between and above the accepted versions.
    struct Case {
        uint32_t version;
        bool read;
        uint8_t byteD;
        uint32_t id;
        int32_t secondId;
        uint8_t byteE;
        int32_t dofMode;
        uint16_t group;
    } cases[] = {
        {0x105, true, 0, 0, -1, 255, -1, 0xFFFF}, {0x106, true, 4, 0, -1, 255, -1, 0xFFFF},
        {0x108, true, 4, 7, -1, 255, -1, 0xFFFF}, {0x109, true, 4, 7, 9, 255, -1, 0xFFFF},
        {0x110, true, 4, 7, 9, 6, -1, 0xFFFF},    {0x113, true, 4, 7, 9, 6, -1, 0xFFFF},
        {0x114, true, 4, 7, 9, 6, 2, 0xFFFF},     {0x115, true, 4, 7, 9, 6, 2, 3},
        {0x10C, true, 4, 7, 9, 6, 2, 3},          {0x104, false, 0, 0, 0, 0, 0, 0},
        {0x112, false, 0, 0, 0, 0, 0, 0},         {0x116, false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        RoomFixture fixture;
        // Room 1 exists and 99 does not: the first must become reachable, and the second must
        // neither set anything nor be reported. Room 0 is not listed, so it stays out of reach
        // even from itself.
        fixture.visible = {1, 99};
        fixture.members = {31, 32, 33, 34, 35};
        VaskTest::LogCapture log;
        TerrainWorld world;
        // Two records are used because a field read at a wrong width may leave the first room
        // looking right and spoil the second.
        ASSERT_TRUE(Load(world, File({Rooms(c.version, {Room(fixture, c.version), Room(fixture, c.version, "B")})})));
        if (!c.read) {
            EXPECT_EQ(world.m_nVisAreas, 0);
            char text[64];
            std::snprintf(text, sizeof(text), "WARNING: Unsupported visarea store version 0x%X", c.version);
            EXPECT_TRUE(log.Contains(text));
            continue;
        }
        ASSERT_EQ(world.m_nVisAreas, 2) << std::hex << c.version;
        for (int32_t i = 0; i < 2; ++i) {
            const VisArea& a = world.m_aVisAreas[i];
            EXPECT_EQ(a.m_iIndex, i);
            EXPECT_EQ(a.m_dwIgnoredOccluder, 5u);
            EXPECT_FLOAT_EQ(a.m_fValueB, 0.5f);
            EXPECT_EQ(a.m_byByte1, c.byteD) << std::hex << c.version;
            EXPECT_EQ(a.m_dwId, c.id);
            EXPECT_EQ(a.m_iGroup, c.secondId);
            EXPECT_EQ(a.m_byByte2, c.byteE);
            EXPECT_EQ(a.m_iDofMode, c.dofMode);
            EXPECT_EQ(a.m_wAreaCode, c.group);
            EXPECT_EQ(a.m_dwAmbient, 0xFF336699u);
            EXPECT_FLOAT_EQ(a.m_afAmbient[0], 0x33 / 255.0f);
            EXPECT_EQ(a.m_dwSecondColour, 0xFF112233u);
            EXPECT_EQ(a.m_nExtraRecords, 1);
            EXPECT_EQ(a.m_pExtraRecords[27], 27);
            EXPECT_FALSE(a.Reaches(0));
            EXPECT_TRUE(a.Reaches(1));
            EXPECT_TRUE(a.Contains(Vec3{5, 5, 5}));
        }
        // Both rooms list five members, which are gathered in one array in the order of the rooms.
        // Entry 9 is thus the last member of the second room, and its pointer must lead to that
        // room.
        EXPECT_EQ(world.m_levelFile.memberships.Count(), 10);
        EXPECT_EQ(world.m_levelFile.memberships[9].id, 35u);
        EXPECT_EQ(world.m_levelFile.memberships[9].area, &world.m_aVisAreas[1]);
        EXPECT_TRUE(log.lines.empty());
        world.Clear();
    }
}

// The depth-of-field mode is a float truncated to an integer; one that no
// integer holds leaves the world's own setting (-1) with a warning.
TEST(VisAreaStore, DepthOfFieldModesBeyondTheIntegersAreRefused)
{
    // The fraction is cut towards zero, so -2.5 becomes -2. The last row, 2147483520, is the
    // largest float below 2 to the power of 31 and must still be accepted, while 3e9 lies beyond
    // it.
    struct Case {
        float stored;
        int32_t mode;
    } cases[] = {{-2.5f, -2}, {std::nanf(""), -1}, {3e9f, -1}, {-3e9f, -1}, {2147483520.0f, 2147483520}};
    for (const Case& c : cases) {
        RoomFixture fixture;
        fixture.dofMode = c.stored;
        VaskTest::LogCapture log;
        TerrainWorld world;
        ASSERT_TRUE(Load(world, File({Rooms(0x115, {Room(fixture, 0x115)})})));
        ASSERT_EQ(world.m_nVisAreas, 1);
        EXPECT_EQ(world.m_aVisAreas[0].m_iDofMode, c.mode) << c.stored;
        EXPECT_EQ(log.Contains("WARNING: Depth-of-field mode"), c.mode == -1) << log.Text();
        world.Clear();
    }
}

TEST(VisAreaStore, CountsLargerThanTheChunkAreRefusedBeforeAnyAllocation)
{
    struct Case {
        const char* name;
        Bytes payload;
        const char* message;
    } cases[] = {
        {"rooms", Bytes{}.U32(0x7FFFFFFF).U32(0x115), "WARNING: Visarea store of 2147483647 rooms is longer than"},
        {"reach table", Bytes{}.U32(40000).U32(0x115), "WARNING: Failed to allocate 40000"},
    };
    // The second case holds enough bytes for its records' least size.
    cases[1].payload.data.resize(8 + 40000 * 100, 0);
    // The first payload has eight bytes for more than two thousand million rooms and fails the
    // comparison with the chunk size. The second is padded with 4,000,000 zero bytes to get past
    // that comparison, so it must be stopped by the next check, which has its own message.
    for (Case& c : cases) {
        VaskTest::LogCapture log;
        TerrainWorld world;
        ASSERT_TRUE(Load(world, File({Chunk(SWD_VISA, c.payload)})));
        EXPECT_EQ(world.m_nVisAreas, 0) << c.name;
        EXPECT_TRUE(log.Contains(c.message)) << c.name;
    }

    // Member and visibility lists longer than the record.
    for (uint32_t field : {0u, 1u}) {
        Bytes room = ShortString("Big").Append(Geometry(RoomFixture{}));
        // The count 0x40000000 is chosen because four bytes for each entry make exactly 2 to the
        // power of 32, which is 0 in 32-bit arithmetic. A check that multiplied in 32 bits would
        // find that the list fits. The other branch writes an empty member list and two colours
        // first, to reach the visibility count.
        if (field == 0)
            room.U32(0x40000000);
        else
            room.U32(0).U32(0).U32(0).U32(0x40000000);
        VaskTest::LogCapture log;
        TerrainWorld world;
        ASSERT_TRUE(Load(world, File({Rooms(0x115, {room})})));
        EXPECT_TRUE(log.Contains("WARNING: Failed to load VisArea(Big)"));
        EXPECT_EQ(world.m_levelFile.memberships.Count(), 0);
        world.Clear();
    }
}

TEST(VisAreaStore, ParameterSlicesFogAndVolumeTextures)
{
    Bytes params;
    // Two texts, "first" under key 10 and "second" under key 11, followed by one value, 99 under
    // key 20. The slices of the rooms count positions in these lists, not keys.
    params.U32(VACP_VERSION).U32(2);
    params.U32(10).Append(ShortString("first")).U32(11).Append(ShortString("second"));
    params.U32(1).U32(20).U32(99);
    RoomFixture inside;
    // Start 1 and count 1 must give "second"; start 0 and count 1 must give the value 99.
    inside.slices[0] = 1;
    inside.slices[1] = 1;
    inside.slices[2] = 0;
    inside.slices[3] = 1;
    inside.fog = true;
    RoomFixture past;
    // Start 1 and count 2 would end at 3 with two texts present. Such a slice is dropped as a
    // whole and not shortened to the one text that exists.
    past.slices[0] = 1;
    past.slices[1] = 2;  // ends past the two texts
    past.volumeTexture = "textures\\fog";
    VaskTest::LogCapture log;
    TerrainWorld world;
    ASSERT_TRUE(Load(world, File({Chunk(SWD_VACP, params), Rooms(0x115, {Room(inside, 0x115), Room(past, 0x115)})})));
    ASSERT_EQ(world.m_nVisAreas, 2);
    const VisArea& a = world.m_aVisAreas[0];
    ASSERT_EQ(a.m_nTextParams, 1);
    EXPECT_STREQ(a.m_pTextParams[0].text.c_str(), "second");
    ASSERT_EQ(a.m_nValueParams, 1);
    EXPECT_EQ(a.m_pValueParams[0].value, 99);
    EXPECT_TRUE(a.m_dwFlags & VISAREA_HAS_FOG);
    EXPECT_FLOAT_EQ(a.m_afFog[3], 0.01f);
    // The fog of the first room is enough to ask for the colour filter. The table filter below
    // goes with the volume texture, and it is not asked for because that texture failed to load.
    EXPECT_TRUE(world.m_levelFile.colourFilterWanted);
    const VisArea& b = world.m_aVisAreas[1];
    EXPECT_EQ(b.m_nTextParams, 0);
    // No render server here: the texture cannot load.
    EXPECT_EQ(b.m_pVolumeTexture, nullptr);
    EXPECT_FALSE(b.m_dwFlags & VISAREA_HAS_VOLUME_TEXTURE);
    EXPECT_TRUE(log.Contains("WARNING: Failed to load volume texture <textures\\fog> for visarea"));
    EXPECT_FALSE(world.m_levelFile.tableFilterWanted);

    // A wrong parameter version: no parameters, rooms take no slices.
    TerrainWorld other;
    // The chunk holds nothing but the wrong version. The rooms behind it must still load, and
    // their slices, which would be valid for the usual parameters, find empty lists.
    ASSERT_TRUE(Load(other, File({Chunk(SWD_VACP, Bytes{}.U32(0x101)), Rooms(0x115, {Room(inside, 0x115)})})));
    EXPECT_TRUE(log.Contains("WARNING: Invalid store version for visarea custom params"));
    EXPECT_EQ(other.m_aVisAreas[0].m_nTextParams, 0);
    world.Clear();
    other.Clear();
}

TEST(VisAreaStore, ProgressEveryStepOfFullRecords)
{
    // Three rooms report at rooms 0, 1 and 2, nine rooms at 0, 4 and 8, as the index divided by
    // the count. The value 1.0 is not reported, and a store of version 0x111 reports no progress
    // at all.
    struct Case {
        int rooms;
        uint32_t version;
        std::vector<float> progress;
    } cases[] = {
        {3, 0x115, {0.0f, 1.0f / 3.0f, 2.0f / 3.0f}},
        {9, 0x115, {0.0f, 4.0f / 9.0f, 8.0f / 9.0f}},
        {9, 0x111, {}},
    };
    for (const Case& c : cases) {
        Bytes payload;
        payload.U32(static_cast<uint32_t>(c.rooms)).U32(c.version);
        for (int i = 0; i < c.rooms; ++i)
            payload.Append(Room(RoomFixture{}, c.version));
        RecordingFileListener listener;
        TerrainWorld world;
        ASSERT_TRUE(Load(world, File({Chunk(SWD_VISA, payload)}), &listener));
        EXPECT_EQ(listener.Progress(), c.progress) << c.rooms << " " << std::hex << c.version;
        EXPECT_EQ(listener.calls.front().what, "begin");
        EXPECT_EQ(listener.calls.front().tag, SWD_VISA);
        world.Clear();
    }
}

// ---------------------------------------------------------------------------
// Portals

TEST(PortalStore, RecordsListsAndRanges)
{
    std::vector<PortalFixture> portals = {
        {1, 0, 1, 1, 4, 10.0f},   // inner, four vertices inline, range
        {2, -1, 1, 0, 5, -3.0f},  // outer of room 1 only, five vertices on the heap
        {3, 1, 7, 1, 3, 0.0f},    // back room outside the array
        {4, 0, 0, 1, 4, 0.0f},    // both sides the same room
    };
    // Both versions must give the same links, flags and boxes; they differ only in the extra word
    // and point at the end of a record. A wrong record length would show in the portals after the
    // first.
    for (uint32_t version : {PORTAL_VERSION_1, PORTAL_VERSION_2}) {
        VaskTest::LogCapture log;
        TerrainWorld world;
        ASSERT_TRUE(Load(world, File({Rooms(0x115, {Room(RoomFixture{}, 0x115), Room(RoomFixture{}, 0x115, "B")}),
                                      Portals(version, portals)})));
        ASSERT_EQ(world.m_nPortals, 4);
        const Portal* p = world.m_aPortals.get();
        VisArea* rooms = world.m_aVisAreas.get();
        // A stored range of 10 sets the range flag and is kept as 10 times 10, so that distances
        // can be compared without a square root. The -3 of the next portal gives no flag and the
        // value 0.
        EXPECT_EQ(p[0].m_dwFlags, PORTAL_OPEN | PORTAL_HAS_RANGE);
        EXPECT_FLOAT_EQ(p[0].m_fRange, 100.0f);
        EXPECT_EQ(p[1].m_dwFlags, 0u);
        EXPECT_FLOAT_EQ(p[1].m_fRange, 0.0f);
        EXPECT_EQ(p[0].m_pVertices, p[0].m_aInlineVertices);
        EXPECT_NE(p[1].m_pVertices, p[1].m_aInlineVertices);
        EXPECT_EQ(p[1].m_nVertices, 5);
        EXPECT_FLOAT_EQ(p[1].m_pVertices[4].z, 6.0f);
        EXPECT_EQ(p[0].m_apAreas[0], &rooms[0]);
        EXPECT_EQ(p[0].m_apAreas[1], &rooms[1]);
        EXPECT_EQ(p[1].m_apAreas[0], nullptr);
        // Room 7 does not exist, so this side is left null. The portal is still an inner one of
        // room 1: only a side of -1 makes an exit.
        EXPECT_EQ(p[2].m_apAreas[1], nullptr);
        // Centre of the box; the thick box is the polygon pushed 4 along x.
        EXPECT_FLOAT_EQ(p[0].m_vCentre.z, 5.0f);
        EXPECT_FLOAT_EQ(p[0].m_ThickBounds.min.x, 6.0f);
        EXPECT_FLOAT_EQ(p[0].m_ThickBounds.max.x, 14.0f);
        EXPECT_FLOAT_EQ(p[0].m_ThickBounds.max.y, 3.0f);
        EXPECT_EQ(p[0].m_dwValueK, version == PORTAL_VERSION_2 ? 42u : 0u);
        EXPECT_FLOAT_EQ(p[0].m_vPoint.z, version == PORTAL_VERSION_2 ? 3.0f : 0.0f);

        // Room 0: portal 0, and portal 3 twice; room 1: portals 0 and 2 inner, 1 outer.
        ASSERT_EQ(rooms[0].GetPortalCount(), 3);
        EXPECT_EQ(rooms[0].GetExitCount(), 0);
        // A portal with the same room on both sides is entered once for each side, so its index
        // appears twice. Code that walks the list has to cope with the repeated entry.
        EXPECT_EQ(rooms[0].GetPortals()[1], 3);
        EXPECT_EQ(rooms[0].GetPortals()[2], 3);
        ASSERT_EQ(rooms[1].GetPortalCount(), 2);
        ASSERT_EQ(rooms[1].GetExitCount(), 1);
        EXPECT_EQ(rooms[1].GetPortals()[1], 2);
        EXPECT_EQ(rooms[1].GetExits()[0], 1);
        EXPECT_EQ(world.m_levelFile.portalScratchCount, 3);
        EXPECT_TRUE(log.lines.empty());
        world.Clear();
    }
}

TEST(PortalStore, NinePortalsOfARoomGoToTheHeapEightStayInline)
{
    // Eight and nine lie on the two sides of the space inside the room object. All portals join
    // rooms 0 and 1, so the length of the list of room 0 equals the number of portals.
    for (int count : {8, 9}) {
        std::vector<PortalFixture> portals(static_cast<size_t>(count), PortalFixture{});
        for (int i = 0; i < count; ++i)
            portals[static_cast<size_t>(i)].id = i + 1;
        TerrainWorld world;
        ASSERT_TRUE(Load(world, File({Rooms(0x115, {Room(RoomFixture{}, 0x115), Room(RoomFixture{}, 0x115, "B")}),
                                      Portals(PORTAL_VERSION_1, portals)})));
        const VisArea& room = world.m_aVisAreas[0];
        ASSERT_EQ(room.GetPortalCount(), count);
        EXPECT_EQ(room.GetPortals()[count - 1], count - 1);
        // The list is inline exactly when its address falls within the bytes of the room itself.
        // Such a pointer becomes invalid when the room moves, unlike one to the heap.
        const uint8_t* self = reinterpret_cast<const uint8_t*>(&room);
        const uint8_t* list = reinterpret_cast<const uint8_t*>(room.GetPortals());
        const bool inline_ = list >= self && list < self + sizeof(VisArea);
        EXPECT_EQ(inline_, count == 8);
        world.Clear();
    }
}

TEST(PortalStore, DamagedStoresKeepWhatCameBefore)
{
    // In the third row a good record comes first and must survive, while the second asks for
    // 0xFFFFFFFF vertices and is refused. In the last row the chunk header still announces the
    // full payload, so the size check of the chunk walk is what reports it.
    struct Case {
        const char* name;
        Bytes chunk;
        int32_t portals;
        const char* message;
    } cases[] = {
        {"version", Chunk(SWD_PRTL, Bytes{}.U32(1).U32(0x103)), 0, "WARNING: Unsupported portal store version 0x103"},
        {"too many", Chunk(SWD_PRTL, Bytes{}.U32(0x10000).U32(0x101)), 0, "more than it can"},
        {"vertex count",
         Chunk(SWD_PRTL, Bytes{}
                             .U32(2)
                             .U32(0x101)
                             .Append(PortalRecord(PortalFixture{}, 0x101))
                             .Append(ShortString("Bad"))
                             .I32(2)
                             .I32(0)
                             .I32(1)
                             .U32(1)
                             .U32(0xFFFFFFFF)),
         1, "WARNING: Failed to load portal 1 of 2"},
        {"cut", Portals(0x101, {PortalFixture{}, PortalFixture{}}).Cut(8 + 8 + 80 + 20), 1, "runs past the end"},
    };
    for (const Case& c : cases) {
        VaskTest::LogCapture log;
        TerrainWorld world;
        ASSERT_TRUE(Load(world, File({Rooms(0x115, {Room(RoomFixture{}, 0x115), Room(RoomFixture{}, 0x115, "B")}),
                                      c.chunk})));
        EXPECT_TRUE(log.Contains(c.message)) << c.name;
        if (std::string(c.name) != "cut") {
            EXPECT_EQ(world.m_nPortals, c.portals) << c.name;
        }
        world.Clear();
    }
}

TEST(PortalStore, BlockersBindToTheFirstMatchingBrushThatMayBlock)
{
    PortalFixture blocked;
    blocked.flags = PORTAL_OPEN | PORTAL_HAS_BLOCKER;
    blocked.blocker = 5;
    // Asks for identifier 6, which no brush carries, so its blocker must stay null although it has
    // the flag.
    PortalFixture unmatched = blocked;
    unmatched.blocker = 6;
    PortalFixture none;
    const Bytes file = File({Rooms(0x115, {Room(RoomFixture{}, 0x115), Room(RoomFixture{}, 0x115, "B")}),
                             Portals(PORTAL_VERSION_1, {blocked, unmatched, none})});
    // The brushes stand in the world before the end of the file binds.
    TerrainWorld world;
    // The store is filled by hand before the load, since the binding is done at the end of the
    // load and searches the brushes that are there by then.
    world.m_aBrushes.reset(new Brush[3]);
    world.m_nBrushes = 3;
    world.m_aBrushes[0].m_iPortalLink = 5;
    world.m_aBrushes[0].m_dwFlags = 0x100000;  // never blocks
    world.m_aBrushes[1].m_iPortalLink = 5;
    world.m_aBrushes[2].m_iPortalLink = 5;
    ASSERT_TRUE(Load(world, file));
    // Brush 0 matches but has the flag that rules it out, and brushes 1 and 2 both match, so the
    // first of these wins. The portal keeps a pointer into the brush array, so the array must not
    // be replaced while the portals are in use.
    EXPECT_EQ(world.m_aPortals[0].m_pBlocker, &world.m_aBrushes[1].m_wStateWord);
    EXPECT_EQ(world.m_aPortals[1].m_pBlocker, nullptr);
    EXPECT_EQ(world.m_aPortals[2].m_pBlocker, nullptr);
    EXPECT_FALSE(world.m_levelFile.portalBlockers);
    world.Clear();
}

// ---------------------------------------------------------------------------
// Lights, projector lights and occluders

bool SameVec(const Vec3& a, const Vec3& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// A world properties chunk that makes a 256 x 256 quad tree.
Bytes QuadTreeChunk()
{
    // Lights and occluders need a quad tree to be registered in, so the tests put this chunk in
    // front of theirs. The heights of -64 to 64 leave room for the light at (10, 10, 10).
    VScriptBuilderNode root;
    VScriptBuilderNode* tree = root.AddChild("QuadTree");
    AddFloats(tree, "AreaWidth", {256});
    AddFloats(tree, "AreaLength", {256});
    AddFloats(tree, "MinHeight", {-64});
    AddFloats(tree, "MaxHeight", {64});
    tree->AddAttribute("Subdiv")->AddInt(8);
    return Properties(root);
}

struct LightFixture {
    uint32_t classId = 1;
    // Two numbers that must not be confused: lightmap records refer to a light by id, while
    // FindLight looks for searchId. They differ here so that a mix-up shows.
    uint32_t id = 7;
    uint32_t searchId = 70;
    uint32_t flags = 0x1;
    float position[3] = {10, 10, 10};
    float intensity = 2.0f;
    float valueM = 0.5f;
    float range = 4.0f;
    float falloff = 0.3f;
    float visible = 0.0f;
    float second = 0.0f;
};

Bytes LightRecord(const LightFixture& l, uint32_t version)
{
    Bytes b;
    b.U32(l.classId).Append(ShortString("Lamp")).U32(l.id).U32(l.searchId).U32(l.flags);
    b.F32(l.position[0]).F32(l.position[1]).F32(l.position[2]);
    // The fourth channel of both colours is stored as 0 and must be loaded as 1, which shows that
    // the loader sets it and does not copy it.
    b.F32(0.5f).F32(0.25f).F32(0.125f).F32(0.0f);  // colour A
    b.F32(1.0f).F32(0.5f).F32(0.25f).F32(0.0f);    // colour B
    b.F32(l.intensity).F32(l.valueM);
    if (l.flags & LIGHT_BOX_OFFSETS)
        b.F32(-1).F32(-2).F32(-3).F32(4).F32(5).F32(6);
    // The tail below belongs to class 1. The loader does not know the length of another class, so
    // a record of one cannot be stepped over and ends the chunk.
    if (l.classId != 1)
        return b;
    b.F32(l.range).F32(l.falloff).U32(0xABCD);
    if (version >= 0x102)
        b.U8(0).F32(l.visible);
    if (version >= 0x103)
        b.F32(l.second);
    return b;
}

Bytes Lights(uint32_t version, const std::vector<LightFixture>& lights)
{
    Bytes b;
    b.U32(static_cast<uint32_t>(lights.size())).U32(version);
    for (const LightFixture& l : lights)
        b.Append(LightRecord(l, version));
    return Chunk(SWD_LITS, b);
}

TEST(LightStore, RecordsBoxesKindsAndFalloff)
{
    struct Case {
        const char* what;
        LightFixture light;
        uint32_t version;
        int32_t kind;
        float falloff;
        BoundingBox box;
        uint32_t flags;
        float visible;
    };
    LightFixture plain;
    LightFixture shadowed;
    shadowed.flags = 0x9;
    LightFixture offsets;
    offsets.flags = 0x400 | 0x40;
    offsets.range = 100.0f;
    LightFixture full;
    full.valueM = 1.0f;
    full.visible = 3.0f;
    full.second = 2.0f;
    // With range 4 around (10, 10, 10) the box runs from 6 to 14. With offsets the range no longer
    // matters: 10 - 1, 10 - 2, 10 - 3 and 10 + 4, 10 + 5, 10 + 6 give the box, although the range
    // is 100.
    const Case cases[] = {
        {"plain", plain, 0x101, 3, 0.5f, {{6, 6, 6}, {14, 14, 14}}, 0x1, 0.0f},
        {"on and casting", shadowed, 0x102, 9, 0.5f, {{6, 6, 6}, {14, 14, 14}}, 0x9, 0.0f},
        {"box offsets, doubled falloff", offsets, 0x102, 3, 1.0f, {{9, 8, 7}, {14, 15, 16}}, 0x440, 0.0f},
        {"full M with distances", full, 0x103, 3, 0.5f, {{6, 6, 6}, {14, 14, 14}}, 0xA0000001, 9.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TerrainWorld world;
        ASSERT_TRUE(Load(world, File({QuadTreeChunk(), Lights(c.version, {c.light})})));
        ASSERT_EQ(world.m_apLights.Count(), 1);
        const Light& l = *world.m_apLights[0];
        EXPECT_EQ(l.m_iKind, 1);
        EXPECT_EQ(l.m_Entry.m_iKind, c.kind);
        EXPECT_EQ(l.m_Entry.m_dwTypeMask, 8u);
        EXPECT_EQ(l.m_Entry.m_iLevel, 1);
        EXPECT_NE(l.m_Entry.m_pTree, nullptr);
        // The stored falloff is 0.3 in all rows, but it is loaded as 0.5, and as 1.0 in the row
        // with the flags 0x440.
        EXPECT_FLOAT_EQ(l.m_fFalloff, c.falloff);
        EXPECT_TRUE(SameVec(l.m_Box.min, c.box.min));
        EXPECT_TRUE(SameVec(l.m_Box.max, c.box.max));
        EXPECT_EQ(l.m_dwFlags, c.flags);
        EXPECT_FLOAT_EQ(l.m_fInvRange, 1.0f / c.light.range);
        EXPECT_FLOAT_EQ(l.m_afColourB[0], 2.0f);  // times the intensity
        EXPECT_FLOAT_EQ(l.m_afColourB[3], 1.0f);
        EXPECT_FLOAT_EQ(l.m_afColourA[3], 1.0f);
        EXPECT_FLOAT_EQ(l.m_fVisibleDistance, c.visible);
        // Both distances are kept as squares: 3 becomes 9 and 2 becomes 4. Versions that do not
        // store them leave 0, which agrees with the zeros in the fixtures.
        EXPECT_FLOAT_EQ(l.m_fSecondDistance, c.light.second * c.light.second);
        EXPECT_EQ(l.m_dwValueU, 0xABCDu);
        EXPECT_EQ(world.FindLight(70), world.m_apLights[0]);
        EXPECT_EQ(world.FindLight(71), WorldHandle<Light>(WORLD_HANDLE_NONE));
        EXPECT_EQ(world.FindLightOfOwner(world.m_apLights[0]), world.m_apLights[0]);
        world.Clear();
        EXPECT_EQ(world.m_apLights.Count(), 0);
    }
}

TEST(LightStore, DiscardsAndFailuresKeepWhatCameBefore)
{
    LightFixture dark;
    dark.range = 0.0f;
    LightFixture lit;
    LightFixture spot;
    spot.classId = 2;
    // A light of range 0 is read to its end, so the light behind it still loads, while one of an
    // unsupported class hides the valid light that follows it. Without a quad tree a light cannot
    // be registered and is not kept.
    struct Case {
        const char* what;
        Bytes file;
        int32_t lights;
        const char* message;
    } cases[] = {
        {"range 0 is read and dropped silently", File({QuadTreeChunk(), Lights(0x103, {dark, lit})}), 1, nullptr},
        {"another class ends the chunk", File({QuadTreeChunk(), Lights(0x103, {lit, spot, lit})}), 1,
         "WARNING: Unsupported light classID(2)"},
        {"unknown version", File({QuadTreeChunk(), Lights(0x104, {lit})}), 0,
         "WARNING: Unsupported lights store version 0x104"},
        {"no quad tree", File({Lights(0x103, {lit})}), 0, "WARNING: Failed to register light <Lamp>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VaskTest::LogCapture log;
        TerrainWorld world;
        ASSERT_TRUE(Load(world, c.file));
        EXPECT_EQ(world.m_apLights.Count(), c.lights);
        if (c.message)
            EXPECT_TRUE(log.Contains(c.message));
        else
            EXPECT_FALSE(log.Contains("WARNING"));
        world.Clear();
    }
}

TEST(LightStore, LightParamsSwitchTheLightAndMarkItsBrushes)
{
    TerrainWorld world;
    ASSERT_TRUE(Load(world, File({QuadTreeChunk(), Lights(0x103, {LightFixture{}})})));
    Light* light = world.m_apLights[0];
    Brush lit;
    Brush simple;
    simple.m_wFlags2 = BRUSH2_SIMPLE;
    light->m_aLitBrushes.Add(&lit);
    light->m_aLitBrushes.Add(&simple);

    LightParams params;
    params.m_dwFlags = LIGHT_PARAM_ON | LIGHT_PARAM_COLOUR;
    params.m_afColour[0] = 0.75f;
    // Setting a state the light already has must not mark the brushes, but the colour in the same
    // call is still taken: the flags choose the fields independently of each other.
    params.m_bOn = true;  // already on: nothing to mark
    world.SetLightParams(light, &params);
    EXPECT_FALSE(lit.m_dwFlags & BRUSH_RENDER_OUT_OF_DATE);
    EXPECT_FLOAT_EQ(light->m_afColourA[0], 0.75f);
    params.m_bOn = false;
    world.SetLightParams(light, &params);
    EXPECT_FALSE(light->m_dwFlags & LIGHT_ON);
    // Switching the light off marks the brushes it lights so that they are drawn anew; a brush
    // with the simple flag is passed over.
    EXPECT_TRUE(lit.m_dwFlags & BRUSH_RENDER_OUT_OF_DATE);
    EXPECT_FALSE(simple.m_dwFlags & BRUSH_RENDER_OUT_OF_DATE);
    // The handle for no light must be accepted and do nothing.
    world.SetLightParams(WorldHandle<Light>(WORLD_HANDLE_NONE), &params);

    LightParams out;
    out.m_dwFlags = LIGHT_PARAM_ON | LIGHT_PARAM_COLOUR;
    // Preset to the opposite of what the light has, so that the false below must have been written
    // by the call.
    out.m_bOn = true;
    world.GetLightParams(light, &out);
    EXPECT_FALSE(out.m_bOn);
    EXPECT_FLOAT_EQ(out.m_afColour[0], 0.75f);
    world.GetLightParams(WorldHandle<Light>(WORLD_HANDLE_SUN), &out);
    EXPECT_FLOAT_EQ(out.m_afColour[3], 1.0f);
    // The list holds pointers to two brushes on the stack, which do not belong to the world. It is
    // emptied before the world is torn down so that nothing there follows them.
    light->m_aLitBrushes.Clear();
    world.Clear();
}

// An occluder record: a triangle of three vertices, three edges, three
// corners and one face, or only zero counts when empty.
Bytes OccluderRecord(uint32_t id, bool empty, uint32_t firstCorner = 0, uint32_t tag = MakeCode("OCLR"))
{
    Bytes b;
    b.U32(tag).U32(id);
    if (empty) {
        // Four zero counts and nothing else of the shape: the loader has to go straight on to the
        // point and the box below.
        b.U32(0).U32(0).U32(0).U32(0);
    } else {
        b.U32(3).U32(1).U32(3).U32(3);
        b.F32(0).F32(0).F32(0).F32(4).F32(0).F32(0).F32(0).F32(4).F32(0);
        for (uint32_t e = 0; e < 3; ++e)
            b.U16(e).U16((e + 1) % 3).U16(0).U16(0);
        b.U16(0).U16(1).U16(2).U16(0).U16(1).U16(2);
        // The face takes three corners starting at firstCorner, and there are three index records.
        // A start of 0 uses the records 0 to 2; a start of 1 would need a fourth, which the test
        // of broken records relies on.
        b.U16(3).U32(firstCorner).F32(0).F32(0).F32(1);
    }
    // The point, then the box's maximum before its minimum.
    b.F32(1).F32(1).F32(0).F32(4).F32(4).F32(1).F32(0).F32(0).F32(-1);
    return b;
}

Bytes Occluders(uint32_t version, std::initializer_list<Bytes> records)
{
    Bytes b;
    b.U32(static_cast<uint32_t>(records.size())).U32(version);
    for (const Bytes& r : records)
        b.Append(r);
    return Chunk(SWD_OCCL, b);
}

TEST(OccluderStore, ShapesBoxesAndTheQuadTree)
{
    TerrainWorld world;
    ASSERT_TRUE(Load(world, File({QuadTreeChunk(), Occluders(0x101, {OccluderRecord(11, false),
                                                                      OccluderRecord(12, true)})})));
    ASSERT_EQ(world.m_nOccluders, 2);
    const LevelOccluder& full = world.m_aOccluders[0];
    EXPECT_EQ(full.m_dwId, 11u);
    EXPECT_EQ(full.m_Shape.m_iFaceCount, 1);
    // The record stores only the normal (0, 0, 1) of the face, so the distance has to be worked
    // out from its corners, which lie at z = 0.
    EXPECT_FLOAT_EQ(full.m_Shape.m_pFaces[0].d, 0.0f);
    EXPECT_TRUE(SameVec(full.m_Box.max, Vec3{4, 4, 1}));
    EXPECT_TRUE(SameVec(full.m_Box.min, Vec3{0, 0, -1}));
    EXPECT_TRUE(SameVec(full.m_vPoint, Vec3{1, 1, 0}));
    EXPECT_EQ(full.m_Entry.m_iKind, 6);
    EXPECT_EQ(full.m_Entry.m_dwTypeMask, 32u);
    EXPECT_EQ(full.m_Entry.m_iLevel, 2);
    // The empty shape read only its counts: its box is still in place.
    const LevelOccluder& empty = world.m_aOccluders[1];
    EXPECT_TRUE(empty.m_Shape.IsEmpty());
    EXPECT_TRUE(SameVec(empty.m_Box.max, Vec3{4, 4, 1}));
    world.Clear();
    EXPECT_EQ(world.m_nOccluders, 0);
}

TEST(OccluderStore, BrokenRecordsEndTheChunk)
{
    struct Case {
        const char* what;
        Bytes file;
        int32_t occluders;
        const char* message;
    } cases[] = {
        {"broken tag", File({QuadTreeChunk(), Occluders(0x101, {OccluderRecord(1, true), OccluderRecord(2, true, 0, 0)})}),
         1, "WARNING: Broken occluder stream 1"},
        {"face corners past the index records",
         File({QuadTreeChunk(), Occluders(0x101, {OccluderRecord(1, true), OccluderRecord(2, false, 1)})}), 1,
         "WARNING: Failed to load occluder 1"},
        {"version", File({QuadTreeChunk(), Occluders(0x102, {OccluderRecord(1, true)})}), 0,
         "WARNING: Unsupported occluder store version 0x102"},
        {"no quad tree", File({Occluders(0x101, {OccluderRecord(1, true)})}), 0,
         "WARNING: QuadTree not initialized. Occluders can't be read"},
    };
    // In the rows with a second record the first one stays, and the count is lowered to it. The
    // number in the warnings is the index of the record, not its identifier: record 1 has the
    // identifier 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VaskTest::LogCapture log;
        TerrainWorld world;
        ASSERT_TRUE(Load(world, c.file));
        EXPECT_EQ(world.m_nOccluders, c.occluders);
        EXPECT_TRUE(log.Contains(c.message));
        world.Clear();
    }
}

TEST(OccluderStore, PortalBlockersFallBackToOccluders)
{
    PortalFixture blocked;
    blocked.flags = PORTAL_OPEN | PORTAL_HAS_BLOCKER;
    blocked.blocker = 12;
    // The occluders come after the portals in the file, so the portal cannot be bound while it is
    // being read. There are no brushes here, and the search goes on to the occluders, where 12
    // belongs to the second one.
    const Bytes file = File({QuadTreeChunk(),
                             Rooms(0x115, {Room(RoomFixture{}, 0x115), Room(RoomFixture{}, 0x115, "B")}),
                             Portals(PORTAL_VERSION_1, {blocked}),
                             Occluders(0x101, {OccluderRecord(11, true), OccluderRecord(12, true)})});
    TerrainWorld world;
    ASSERT_TRUE(Load(world, file));
    EXPECT_EQ(world.m_aPortals[0].m_pBlocker, &world.m_aOccluders[1].m_wStateWord);
    world.Clear();
}

TEST(ProjectorStore, RecordsWithoutTextureStayUnregistered)
{
    Bytes b;
    b.U32(1).U32(0x101);
    // The name is longer than its field: 23 characters and the closing zero remain, and the rest
    // must be read and dropped so that the flags behind it are found. Of the flags, the two
    // highest bits are cleared on loading and 0x8 stays.
    b.Append(ShortString("AVeryLongProjectorNameThatIsCut")).U32(0xC0000008);
    b.F32(1).F32(0.5f).F32(0.25f).F32(2).F32(3).Append(ShortString("")).F32(5).F32(6);
    b.U32(0).U32(1).F32(1).F32(2).F32(3).F32(1.2f).F32(50).F32(0.5f).F32(0.75f);
    b.F32(0).F32(0).F32(0).F32(0).F32(0).F32(1).F32(1).F32(2).F32(13).F32(10);
    VaskTest::LogCapture log;
    TerrainWorld world;
    ASSERT_TRUE(Load(world, File({QuadTreeChunk(), Chunk(SWD_PRJL, b)})));
    ASSERT_EQ(world.m_nProjectorLights, 1);
    const ProjectorLight& p = world.m_aProjectorLights[0];
    EXPECT_STREQ(p.m_szName, "AVeryLongProjectorNameT");
    EXPECT_EQ(p.m_dwFlags, 0x8u);
    // The stored distance is 5 and is kept as its square.
    EXPECT_FLOAT_EQ(p.m_fVisibleDistance, 25.0f);
    EXPECT_TRUE(SameVec(p.m_Camera.m_vPosition, Vec3{1, 2, 3}));
    EXPECT_TRUE(SameVec(p.m_Camera.m_vTarget, Vec3{1, 2, 13}));
    EXPECT_FLOAT_EQ(p.m_Camera.m_fTargetDistance, 10.0f);
    // The record is in the store but has not been registered, so the two counts differ: one
    // projector light read, none in use.
    EXPECT_EQ(world.m_nProjectors, 0);
    EXPECT_TRUE(log.Contains("WARNING: Texture not defined for projector light <AVeryLongProjectorNameT>"));

    // A camera block cut short keeps the projector with its warning.
    Bytes cut = b;
    // Takes away the last two floats. The chunk is wrapped anew below, so its size is right and
    // the walk accepts it; the shortage is found by the reader of the camera.
    cut.data.resize(cut.data.size() - 8);
    VaskTest::LogCapture cutLog;
    TerrainWorld second;
    ASSERT_TRUE(Load(second, File({Chunk(SWD_PRJL, cut)})));
    EXPECT_EQ(second.m_nProjectorLights, 1);
    EXPECT_TRUE(cutLog.Contains("WARNING: Failed to load camera for projector light <AVeryLongProjectorNameT>"));
    world.Clear();
    second.Clear();
}

// ---------------------------------------------------------------------------
// Lightmaps and environment samples

struct LightmapFixture {
    bool directmap = false;
    bool params = false;
    bool lightRefs = false;
    uint32_t directmapValue = 0x00FF0000;
    uint32_t lightmapSize = 0;
    uint32_t kind = 1;
    uint32_t tag = MakeCode("LTMP");
};

Bytes LightmapRecordBytes(const LightmapFixture& f)
{
    Bytes b;
    // The three bytes announce which optional parts follow: the directmap word with its image, the
    // parameter block, and four light identifiers. The directmap part is split: its word comes
    // here, its image size after the lightmap.
    b.U32(f.tag).U32(0).U8(f.directmap).U8(f.params).U8(f.lightRefs);
    if (f.directmap)
        b.U32(f.directmapValue);
    // Identifier 7 is that of the default light and 99 belongs to none, so one reference can be
    // bound and one cannot.
    if (f.lightRefs)
        b.U32(7).U32(99).U32(0).U32(0);
    b.Append(ShortString("lm"));
    b.U32(f.lightmapSize);
    for (uint32_t i = 0; i < f.lightmapSize; ++i)
        b.U8(0xEE);  // not an image
    if (f.directmap)
        b.U32(0);
    if (f.params) {
        b.U32(f.kind).F32(1).F32(2).F32(3);
        b.F32(0).F32(0).F32(0).F32(0);
        b.F32(0.1f).F32(0.2f).F32(0.3f).F32(0.4f).F32(1).F32(0.5f).F32(0.25f).F32(1).F32(2);
        // Range and falloff are stored for kind 1 alone. A record of kind 2 ends before them, and
        // reading them there would run into the next record.
        if (f.kind == 1)
            b.F32(5).F32(0.3f);
    }
    return b;
}

Bytes Lightmaps(uint32_t lightmapTextures, const std::vector<LightmapFixture>& records, uint32_t version = 0x30000)
{
    Bytes b;
    b.U32(version).U32(static_cast<uint32_t>(records.size())).U32(lightmapTextures).U32(1);
    for (const LightmapFixture& f : records)
        b.Append(LightmapRecordBytes(f));
    return Chunk(SWD_LTPS, b);
}

TEST(LightmapStore, RecordsParametersAndLightReferences)
{
    LightmapFixture plain;
    LightmapFixture direct;
    direct.directmap = true;
    direct.params = true;
    direct.lightRefs = true;
    LightmapFixture withData;
    withData.lightmapSize = 6;
    withData.params = true;
    withData.kind = 2;
    VaskTest::LogCapture log;
    TerrainWorld world;
    // The lights come after the lightmaps, so the identifiers in the records have to be kept and
    // turned into pointers once the lights are loaded.
    ASSERT_TRUE(Load(world, File({QuadTreeChunk(), Lightmaps(1, {plain, direct, withData}),
                                  Lights(0x103, {LightFixture{}})})));
    ASSERT_EQ(world.m_nLightmaps, 3);
    const LightmapRecord& a = world.m_aLightmaps[0];
    // A record without any optional part shows the defaults: no directmap, white vectors, and an
    // inverse range of 0.001, which is a range of 1000.
    EXPECT_EQ(a.m_dwDirectmap, LIGHTMAP_NO_DIRECTMAP);
    EXPECT_FLOAT_EQ(a.m_afVectorA[0], 1.0f);
    EXPECT_FLOAT_EQ(a.m_afVectorB[3], 1.0f);
    EXPECT_FLOAT_EQ(a.m_fInvRange, 0.001f);
    EXPECT_EQ(a.m_pLightmap, nullptr);
    const LightmapRecord& b = world.m_aLightmaps[1];
    for (float f : b.m_afVectorA)
        EXPECT_FLOAT_EQ(f, 1.0f);  // directmap 0x00FF0000
    EXPECT_FLOAT_EQ(b.m_afVectorB[0], 2.0f);  // times the multiplier
    // The stored range is 5 and its inverse is kept. The falloff of 0.3 is loaded as 0.5, as it is
    // for a light.
    EXPECT_FLOAT_EQ(b.m_fInvRange, 0.2f);
    EXPECT_FLOAT_EQ(b.m_fFalloff, 0.5f);
    EXPECT_TRUE(SameVec(b.m_vPosition, Vec3{1, 2, 3}));
    // Identifier 7 is the light; 99 none.
    EXPECT_EQ(b.m_apLights[0], world.m_apLights[0]);
    EXPECT_EQ(b.m_apLights[1], nullptr);
    // Bytes that are no image leave the record without its texture.
    EXPECT_TRUE(log.Contains("WARNING: Failed to load lightmap <lm>"));
    EXPECT_EQ(world.m_aLightmaps[2].m_pLightmap, nullptr);
    EXPECT_EQ(world.m_pLightmapTextures->m_nLightmaps, 1);

    // A second world of the same file shares the set and reads no bytes.
    VaskTest::LogCapture second;
    TerrainWorld other;
    // The first world is still loaded under the same path, so its textures are used again. The six
    // bytes that are no image are not decoded a second time, which is why the warning must not
    // appear again.
    ASSERT_TRUE(Load(other, File({QuadTreeChunk(), Lightmaps(1, {plain, direct, withData})})));
    EXPECT_EQ(other.m_pLightmapTextures, world.m_pLightmapTextures);
    EXPECT_EQ(world.m_pLightmapTextures->m_iRefCount, 2);
    EXPECT_FALSE(second.Contains("WARNING: Failed to load lightmap"));
    // Each world holds one reference. Clearing the second leaves the set to the first, and
    // clearing the first must also reset its own pointer.
    other.Clear();
    EXPECT_EQ(world.m_pLightmapTextures->m_iRefCount, 1);
    world.Clear();
    EXPECT_EQ(world.m_pLightmapTextures, nullptr);
}

TEST(LightmapStore, BrokenStreamsAndVersions)
{
    LightmapFixture plain;
    LightmapFixture broken;
    broken.tag = 0;
    LightmapFixture huge;
    huge.lightmapSize = 0;
    struct Case {
        const char* what;
        Bytes chunk;
        int32_t records;
        const char* message;
    } cases[] = {
        {"broken tag", Lightmaps(0, {plain, broken, plain}), 1, "WARNING: Broken lightmap stream"},
        {"version", Lightmaps(0, {plain}, 0x30001), 0, "WARNING: Unsupported lightmaps version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VaskTest::LogCapture log;
        TerrainWorld world;
        ASSERT_TRUE(Load(world, File({c.chunk})));
        EXPECT_EQ(world.m_nLightmaps, c.records);
        EXPECT_TRUE(log.Contains(c.message));
        world.Clear();
    }
    // A lightmap size beyond the chunk ends it without reading past it.
    Bytes cut;
    // A complete record head up to the size of the lightmap, with no data behind it. The size is
    // the largest signed 32-bit number, so it has to be checked before any memory is asked for;
    // the record does not count.
    cut.U32(0x30000).U32(1).U32(1).U32(0).U32(MakeCode("LTMP")).U32(0).U8(0).U8(0).U8(0);
    cut.Append(ShortString("lm")).U32(0x7FFFFFFF);
    VaskTest::LogCapture log;
    TerrainWorld world;
    ASSERT_TRUE(Load(world, File({Chunk(SWD_LTPS, cut)})));
    EXPECT_EQ(world.m_nLightmaps, 0);
    EXPECT_TRUE(log.Contains("WARNING: Failed to allocate memory <2147483647> for lightmap, broken stream?"));
    world.Clear();
}

TEST(LightmapStore, SelectedLightmapMustNameARecord)
{
    TerrainWorld world;
    ASSERT_TRUE(Load(world, File({Lightmaps(0, {LightmapFixture{}, LightmapFixture{}})})));
    world.m_aBrushes.reset(new Brush[1]);
    world.m_nBrushes = 1;
    Brush& brush = world.m_aBrushes[0];
    // The brush has two lightmaps to choose from, each a pair of a key and an index into the
    // records of the world. Key 3 leads to record 1; key 4 leads to record 2, while the two
    // records are numbered 0 and 1.
    brush.m_nLightmaps = 2;
    brush.m_adwLightmaps[0][0] = 3;
    brush.m_adwLightmaps[0][1] = 1;
    brush.m_adwLightmaps[1][0] = 4;
    brush.m_adwLightmaps[1][1] = 2;  // past the two records
    VaskTest::LogCapture log;
    // With the handle for no brush the choice reaches the brushes of the world; further down it is
    // made for a single brush.
    world.SelectLightmap(3, WorldHandle<Brush>(WORLD_HANDLE_NONE));
    EXPECT_EQ(brush.m_iLightmap, 1);
    world.SelectLightmap(4, &brush);
    // The refused choice leaves the earlier one in place, so the index of a brush keeps naming a
    // record that exists.
    EXPECT_EQ(brush.m_iLightmap, 1);
    EXPECT_TRUE(log.Contains("WARNING: Lightmap 2 of key 4"));
    world.Clear();
}

TEST(EnvSampleStore, FieldsVersionAndCutRecords)
{
    // Longer than 255 characters, so that a length taken from one byte or a small fixed buffer
    // would show.
    std::string longName(300, 'n');
    Bytes b;
    b.U32(2).U32(0x100);
    b.U32(5).U8(2).U8(1).U8(0x2).U8(9).F32(1).F32(2).F32(3).Append(ShortString("cube<x>"));
    b.U32(6).U8(0).U8(4).U8(0).U8(0).F32(4).F32(5).F32(6).Append(ShortString(longName.c_str()));
    TerrainWorld world;
    ASSERT_TRUE(Load(world, File({Chunk(SWD_ENVS, b)})));
    ASSERT_EQ(world.m_envSamples.m_nEnvSamples, 2);
    const EnvSample& s = world.m_envSamples.m_aEnvSamples[0];
    EXPECT_EQ(s.m_iKey, 5);
    EXPECT_EQ(s.m_byFormat, 2);
    EXPECT_EQ(s.m_bySize, 1);
    EXPECT_EQ(s.m_byFlags, 2);
    EXPECT_EQ(s.m_byCubeByte, 9);
    EXPECT_TRUE(SameVec(s.m_vPosition, Vec3{1, 2, 3}));
    EXPECT_STREQ(s.m_sName.c_str(), "cube<x>");
    EXPECT_EQ(world.m_envSamples.m_aEnvSamples[1].m_sName.c_str(), longName);
    world.Clear();

    Bytes wrong;
    wrong.U32(1).U32(0x101);
    Bytes cut = b;
    // The ten bytes are missing from the long name of the second sample. The first sample stays
    // and the count is lowered to 1.
    cut.data.resize(cut.data.size() - 10);
    struct Case {
        Bytes chunk;
        int32_t samples;
        const char* message;
    } cases[] = {{wrong, 0, "WARNING: Unsupported envsamples store version 0x101"},
                 {cut, 1, "WARNING: Failed to load envsample 1 of 2"}};
    for (const Case& c : cases) {
        VaskTest::LogCapture log;
        TerrainWorld damaged;
        ASSERT_TRUE(Load(damaged, File({Chunk(SWD_ENVS, c.chunk)})));
        EXPECT_EQ(damaged.m_envSamples.m_nEnvSamples, c.samples);
        EXPECT_TRUE(log.Contains(c.message));
        damaged.Clear();
    }
}

// ---------------------------------------------------------------------------
// The writer

TEST(LevelGeometryWriter, GridLoadsWithRoomsThatHoldTheirCentresAndPortalsFacingOnward)
{
    const Tools::SwdLevel level = Tools::MakeRoomGrid(3, 2, 16.0f, 4.0f);
    const std::vector<uint8_t> bytes = Tools::WriteSwd(level);
    Bytes file;
    file.data = bytes;
    VaskTest::LogCapture log;
    TerrainWorld world;
    ASSERT_TRUE(Load(world, file));
    EXPECT_FALSE(log.StartsWith("WARNING"));
    ASSERT_NE(world.m_opQuadTree, nullptr);
    ASSERT_EQ(world.m_nVisAreas, 6);
    // Three openings between the two rows, two within each of the two rows, and one exit: eight
    // portals.
    ASSERT_EQ(world.m_nPortals, 3 * 1 + 2 * 2 + 1);
    for (int32_t i = 0; i < 6; ++i) {
        // Rooms are numbered along the rows. Room 4 is in column 1 of row 1, and its centre is
        // (24, 2, 24). Testing each centre against all six rooms shows that neighbours neither
        // overlap nor swap places.
        const Vec3 centre{(i % 3 + 0.5f) * 16.0f, 2.0f, (i / 3 + 0.5f) * 16.0f};
        for (int32_t j = 0; j < 6; ++j)
            EXPECT_EQ(world.m_aVisAreas[j].Contains(centre), i == j) << i << " in " << j;
    }
    for (int32_t p = 0; p < world.m_nPortals; ++p) {
        const Portal& portal = world.m_aPortals[p];
        ASSERT_NE(portal.m_apAreas[0], nullptr);
        // The normal points from the front room towards the back one.
        const Vec3 front = BoxCentre(portal.m_apAreas[0]->m_Bounds);
        const Vec3 toFront{front.x - portal.m_vCentre.x, front.y - portal.m_vCentre.y, front.z - portal.m_vCentre.z};
        // The vector from the portal to its front room and the normal must point to opposite
        // sides, which makes their product negative.
        EXPECT_LT(toFront.x * portal.m_vNormal.x + toFront.z * portal.m_vNormal.z, 0.0f) << p;
        // The polygon winds against its normal.
        const Vec3* v = portal.m_pVertices;
        // Two edges from the first vertex give the normal of the winding as their cross product.
        // It must be opposite to the stored normal, so turning one round without the other breaks
        // this rule.
        const Vec3 e1{v[1].x - v[0].x, v[1].y - v[0].y, v[1].z - v[0].z};
        const Vec3 e2{v[2].x - v[0].x, v[2].y - v[0].y, v[2].z - v[0].z};
        const Vec3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
        EXPECT_LT(n.x * portal.m_vNormal.x + n.y * portal.m_vNormal.y + n.z * portal.m_vNormal.z, 0.0f) << p;
    }
    EXPECT_EQ(world.m_aVisAreas[0].GetExitCount(), 1);
    // Room 4 is in the middle of the second row and has the neighbours 3, 5 and 1. Room 0 touches
    // it only at a corner, so it must be neither joined nor listed as reachable.
    EXPECT_EQ(world.m_aVisAreas[4].GetPortalCount(), 3);
    EXPECT_TRUE(world.m_aVisAreas[4].Reaches(1));
    EXPECT_FALSE(world.m_aVisAreas[4].Reaches(0));
    world.Clear();
}

TEST(LevelGeometryWriter, DumpPrintsTheRecordsAndTheDamage)
{
    const std::vector<uint8_t> bytes = Tools::WriteSwd(Tools::MakeRoomGrid(2, 1, 16.0f, 4.0f));
    const std::string text = Tools::DumpSwd(bytes);
    // The lines are spelled out as text so that they check the writer without the help of the
    // loader. The value -16 is the wall of a room at x = 16, and node 5 ends the chain of six
    // planes with 0xFFFF behind it.
    for (const char* line : {"magic 0x44574D53 word 0x0", "chunk 'PROP' at 8", "rooms 2 version 0x115",
                             "room 1 \"Room_1_0\" flags 0x0 geometry 0x102", "plane 1 (1 0 0) -16",
                             "node 5 front 0 back 0xFFFF plane 5", "sees 1 0", "portals 2 version 0x101",
                             "portal 1 \"Exit\" id 2 front 0 back -1 flags 0x1", "normal (-1 0 0)"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // Without its last ten bytes the final chunk is shorter than its header says, and the dump has
    // to report this and not stop silently.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 10);
    EXPECT_NE(Tools::DumpSwd(cut).find("runs past the end of the file"), std::string::npos);
}

TEST(LevelGeometryWriter, FileThroughTheFileSystem)
{
    // The process number in the name keeps test runs that happen at the same time out of each
    // other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vask-swd-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "grid.swd").string();
    std::string error;
    ASSERT_TRUE(Tools::SaveSwd(Tools::MakeRoomGrid(2, 2, 16.0f, 4.0f), path.c_str(), error)) << error;
    ASSERT_TRUE(VFS_Init());
    ASSERT_TRUE(VFS_AddUserFolder(folder.c_str()));
    {
        // The inner scope ends the life of the world before the file system layer is shut down and
        // the folder removed.
        TerrainWorld world;
        EXPECT_TRUE(world.LoadLevelFile(path.c_str(), nullptr));
        EXPECT_EQ(world.m_nVisAreas, 4);
        // A grid of two by two has two openings between the rows, one within each row, and the
        // exit: five.
        EXPECT_EQ(world.m_nPortals, 5);
    }
    VFS_Shutdown();
    std::filesystem::remove_all(folder);
}

}  // namespace
