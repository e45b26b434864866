// The HUD's chunk of a save game: its bytes, its versions, a round trip and
// damaged payloads.
#include "Core/ConVar.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "GameUITestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using GameUITest::GameUIFixture;
namespace GameUI = Vask::GameUI;

using HudSaveTest = GameUIFixture;

// The writer is local, so each call starts from an empty buffer and two results can be compared
// byte for byte.
std::vector<uint8_t> SavedPayload()
{
    Vask::MemoryStreamWriter writer;
    GameUI::SaveHudState(writer);
    return writer.GetData();
}

// A payload built field by field.
class Payload {
public:
    Payload& U8(uint8_t v) { return Raw(&v, 1); }
    // The numbers go in as they lie in memory, with no padding between fields, so on a
    // little-endian machine U32(7) adds 07 00 00 00.
    Payload& U32(uint32_t v) { return Raw(&v, 4); }
    Payload& F32(float v) { return Raw(&v, 4); }
    Payload& Str(const char* text)
    {
        // The length counts the closing zero, which is written too: "m0" becomes the length 3 and
        // then three bytes.
        U32(static_cast<uint32_t>(std::strlen(text) + 1));
        return Raw(text, std::strlen(text) + 1);
    }
    Payload& Raw(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
    std::vector<uint8_t> bytes;
};

// A payload of the version with no markers or windows: the zoom (from 'f'),
// the small messages (with their action from 'e'), no large lines, the
// corner map and the briefing's task ('g').
Payload Chunk(uint8_t version, float zoom, int messages)
{
    Payload p;
    p.U8(version).U32(0).U8(0);
    // Before 'f' the zoom argument is dropped, so a case for 'e' or 'd' may name a zoom that never
    // reaches the chunk.
    if (version >= 'f')
        p.F32(zoom);
    p.U32(static_cast<uint32_t>(messages));
    for (int i = 0; i < messages; ++i) {
        // One record is the text, its colour and two floats, then the action from 'e' on. For "m0"
        // that is 7 + 4 + 8 = 19 bytes, or 23 with the action.
        p.Str(("m" + std::to_string(i)).c_str()).U32(0xFFFFFF).F32(2.0f).F32(4.0f);
        if (version >= 'e')
            p.U32(7);
    }
    p.U32(0).U32(0).U32(0).U8(0).U8(0).U8(1);
    if (version >= 'g')
        p.U32(2);
    return p;
}

bool Load(const std::vector<uint8_t>& bytes)
{
    Vask::MemoryStreamReader reader(bytes);
    return GameUI::LoadHudState(reader);
}

TEST_F(HudSaveTest, AnEmptyHudIs33Bytes)
{
    InitializeProjectInterface();
    GameUI::GetHud().ResetHud();
    // The sizes add up to 1 + 4 + 1 + 4 + 4 * 4 + 3 + 4 = 33. The last field is the briefing's
    // task, where 0xFFFFFFFF is -1, no task remembered.
    const std::vector<uint8_t> expected = Payload()
                                              .U8('g')
                                              .U32(0)
                                              .U8(0)
                                              .F32(1.0f)
                                              .U32(0)
                                              .U32(0)
                                              .U32(0)
                                              .U32(0)
                                              .U8(0)
                                              .U8(0)
                                              .U8(1)
                                              .U32(0xFFFFFFFFu)
                                              .bytes;
    EXPECT_EQ(SavedPayload(), expected);
    EXPECT_EQ(expected.size(), 33u);
}

// Messages, markers and the zoom come back as they were: a second save
// gives the same bytes; the large message is shown again for its whole
// duration.
TEST_F(HudSaveTest, ALoadRestoresMessagesAndMarkersAndSavesTheSameBytes)
{
    InitializeProjectInterface();
    GameUI::GetHud().ResetHud();
    GameUI::GetHud().AddSmallMessage("#.ACTN.Press %s to open", 0xFFFFFF, 5.0f);
    // A later message is not stored with less time than the oldest one, so 3.0 behind 5.0 becomes
    // 5.1 and all three messages are still there after the frame of 4.5 seconds below.
    GameUI::GetHud().AddSmallMessage("!Enemy near", 0xFFFFFF, 3.0f);
    GameUI::GetHud().AddSmallMessage("plain", 0x123456, 8.0f);
    GameUI::GetHud().SetLargeMessage("MISSION", 0xFF0000, 6.0f);
    GameUI::GetHud().AddLargeMessage("COMPLETE", 0x00FF00, 6.0f);
    DrawHudFrame(4.5f);
    ASSERT_FLOAT_EQ(GameUI::GetLargeMessageTimeLeft(), 1.5f);
    // The height of 1002 must come back exactly, so neither the restore nor the load may shift a
    // marker's position.
    const Vask::MapMarker marker{{1.0f, 1002.0f, 3.0f}, 40.0f, 0x808080, 3.5f, 6.0f, 6, 2, 0};
    GameUI::RestoreMapMarker(marker);
    // The map mode, the zoom and the task all get values other than those a reset leaves (corner
    // map on, zoom 1, task -1), so a load that skipped one of them would be noticed.
    GameUI::SetMiniMapMode(false);
    Vask::SetConVarFloat("hud_mapzoom", 3.5f);
    GameUI::SetBriefingRememberedTask(1);

    const std::vector<uint8_t> first = SavedPayload();
    GameUI::GetHud().ResetHud();
    ASSERT_EQ(GameUI::GetSmallMessages()->count, 0);
    ASSERT_TRUE(Load(first));
    // The first save was made with 1.5 seconds left on the large message and this one with 6.0, so
    // equal bytes mean that the chunk carries the duration and not the time left.
    EXPECT_EQ(SavedPayload(), first);

    Vask::SmallMessageRing* ring = GameUI::GetSmallMessages();
    ASSERT_EQ(ring->count, 3);
    EXPECT_STREQ(ring->At(0).text.c_str(), "Press %s to open");
    // The stored text has lost its "#.ACTN." prefix, so the action cannot be worked out again from
    // it and has to come from the chunk.
    EXPECT_EQ(ring->At(0).actionIndex, 3);
    EXPECT_EQ(ring->At(1).colour, 0xFF9600u);
    ASSERT_EQ(GameUI::GetLargeMessageLines().Count(), 2);
    EXPECT_FLOAT_EQ(GameUI::GetLargeMessageTimeLeft(), 6.0f) << "shown again for its whole duration";
    const Vask::GrowArray<Vask::MapMarker>& markers = GameUI::GetMapMarkers();
    ASSERT_EQ(markers.Count(), 1);
    EXPECT_FLOAT_EQ(markers[0].position.y, 1002.0f);
    EXPECT_EQ(markers[0].firstRing, 2);
    EXPECT_FALSE(GameUI::IsMiniMapMode());
    EXPECT_FLOAT_EQ(Vask::FindConVar("hud_mapzoom")->GetFloat(), 3.5f);
    EXPECT_EQ(GameUI::GetBriefingRememberedTask(), 1);
}

TEST_F(HudSaveTest, OlderVersionsAndTheZoom)
{
    InitializeProjectInterface();
    struct Case {
        uint8_t version;
        float zoom;
        bool loads;
        float zoomAfter;
        int32_t action;
        int32_t task;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The zoom is held between 1 and 10: 25 gives 10, 0.2 gives 1, and NaN, which fails every
    // ordered comparison, gives 1 as well. 'e' has no zoom and 'd' no action either, so they end
    // with 1 and -1. 'c' and 'h' are refused and leave the reset values; their action column is
    // not checked.
    const Case cases[] = {
        {'g', 25.0f, true, 10.0f, 7, 2}, {'g', 0.2f, true, 1.0f, 7, 2},  {'g', nan, true, 1.0f, 7, 2},
        {'f', 4.0f, true, 4.0f, 7, -1},  {'e', 4.0f, true, 1.0f, 7, -1}, {'d', 4.0f, true, 1.0f, -1, -1},
        {'c', 4.0f, false, 1.0f, 0, -1}, {'h', 4.0f, false, 1.0f, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c.version)) + " zoom " + std::to_string(c.zoom));
        // Without the reset the zoom of 4 from the 'f' case would still be set when the 'e' case
        // expects 1.
        GameUI::GetHud().ResetHud();
        EXPECT_EQ(Load(Chunk(c.version, c.zoom, 1).bytes), c.loads);
        EXPECT_FLOAT_EQ(Vask::FindConVar("hud_mapzoom")->GetFloat(), c.zoomAfter);
        EXPECT_EQ(GameUI::GetBriefingRememberedTask(), c.task);
        if (c.loads) {
            ASSERT_EQ(GameUI::GetSmallMessages()->count, 1);
            EXPECT_EQ(GameUI::GetSmallMessages()->At(0).actionIndex, c.action);
        }
    }
}

TEST_F(HudSaveTest, TheRingHoldsAtMost32LoadedMessages)
{
    InitializeProjectInterface();
    // With 33 messages the load still succeeds but keeps m0 to m31 and drops the last one. Live
    // messages behave the other way round: there the 33rd pushes out the oldest.
    for (int messages : {32, 33}) {
        GameUI::GetHud().ResetHud();
        GameUI::GetHud().AddSmallMessage("before", 0xFFFFFF, 1.0f);
        ASSERT_TRUE(Load(Chunk('g', 1.0f, messages).bytes));
        Vask::SmallMessageRing* ring = GameUI::GetSmallMessages();
        EXPECT_EQ(ring->count, 32);
        EXPECT_STREQ(ring->At(0).text.c_str(), "m0") << "the messages before the load went";
        EXPECT_STREQ(ring->At(31).text.c_str(), "m31");
    }
}

// Counts beyond the chunk and records cut short fail without adding a
// half-read marker; a lock picking whose objects are gone loads without
// its window.
TEST_F(HudSaveTest, DamagedPayloadsAndObjectsThatAreGone)
{
    InitializeProjectInterface();
    const Vask::GrowArray<Vask::MapMarker>& markers = GameUI::GetMapMarkers();

    GameUI::GetHud().ResetHud();
    // The chunk ends right behind the count, so a hundred million markers are promised and not one
    // is there.
    EXPECT_FALSE(Load(Payload().U8('g').U32(100000000u).bytes));
    EXPECT_EQ(markers.Count(), 0);

    // Cut short after a whole marker: what was read stays.
    Payload cut;
    // A marker is ten values of 4 bytes, three for the position and seven for the rest. The chunk
    // therefore ends exactly behind the one marker it announces, and the load fails at the next
    // field.
    cut.U8('g').U32(1);
    for (int i = 0; i < 10; ++i)
        cut.F32(1.0f);
    GameUI::GetHud().ResetHud();
    EXPECT_FALSE(Load(cut.bytes));
    EXPECT_EQ(markers.Count(), 1);

    Payload lockPick;
    // The final 1 says that a lock picking follows. Its block is the byte 0x64, the ids of two
    // objects, 1234 and 5678, which do not exist here, and one more number. The last U8 and U32
    // are the usual end of the chunk, the corner map and the task.
    lockPick.U8('g').U32(0).U8(0).F32(1.0f).U32(0).U32(0).U32(0).U32(0).U8(0).U8(1);
    lockPick.U8(0x64).U32(1234).U32(5678).U32(2).U8(1).U32(0);
    GameUI::GetHud().ResetHud();
    EXPECT_TRUE(Load(lockPick.bytes));
    EXPECT_FALSE(GameUI::IsLockPickOpen());

    Payload badBlock;
    badBlock.U8('g').U32(0).U8(0).F32(1.0f).U32(0).U32(0).U32(0).U32(0).U8(0).U8(1);
    // The lock picking's block has to begin with 0x64. Any object that is gone is tolerated, but a
    // wrong first byte fails the whole load.
    badBlock.U8(0x65).U32(0).U32(0).U32(0).U8(1).U32(0);
    EXPECT_FALSE(Load(badBlock.bytes));

    // An inventory whose actor is gone is not opened.
    Payload inventory;
    // The 99 stands where the other payloads have 0 and names the inventory's actor.
    inventory.U8('g').U32(0).U8(0).F32(1.0f).U32(0).U32(0).U32(99).U32(0).U8(0).U8(0).U8(1).U32(0);
    EXPECT_TRUE(Load(inventory.bytes));
    Vask::BaseCombatActor* player = nullptr;
    GameUI::GetInventoryActors(&player, nullptr);
    EXPECT_EQ(player, nullptr);
}

}  // namespace
