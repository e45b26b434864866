// The AI's model of the player: its noise table, forms and camouflage, the
// hit and vehicle references, and its save section.
#include "AI/framework/AIManager.h"
#include "AI/perception/AIPlayer.h"
#include "AITestSupport.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/Stream.h"
#include "Game/entity/BaseEntity.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

using namespace Vask;

namespace {

// An event with the fields the player's noise table uses: bit 0 of the flags marks a noise that
// expires, and the factor field carries its lifetime. The distances are the same for all of them.
AISoundEvent PlayerNoise(int32_t kind, bool expires, float lifetime = 1.0f)
{
    AISoundEvent event;
    event.kind = kind;
    event.flags = expires ? 1 : 0;
    event.nearDistance = 10.0f;
    event.farDistance = 20.0f;
    event.factor = lifetime;
    return event;
}

class PlayerModelTest : public AITest::AIClockTest {
protected:
    void SetUp() override
    {
        AIClockTest::SetUp();
        // The stamps of 12 and 13 expected in the noise test count from this start.
        g_fAITime = 10.0f;
        manager.InitPlayer();
    }
    // The debug flag belongs to the class and not to this manager, so a test that stops while it
    // is set would pass it on to the next one.
    void TearDown() override
    {
        AIManager::SetDebugFlag(AI_DEBUG_CAMOUFLAGE, false);
        AIClockTest::TearDown();
    }
    // Fetches the table anew on each call, so it can be used after records were added or removed.
    // The index is not checked: it must be below the current count.
    int32_t NoiseKind(int32_t i) const
    {
        const PlayerNoiseRecord* records = nullptr;
        player.GetNoiseRecords(&records);
        return records[i].event.kind;
    }

    AITest::RecordingLevel level;
    // The member order matters: the manager takes the address of the level, and the reference
    // below is bound to the manager's player while the fixture is being built, before SetUp calls
    // InitPlayer.
    AIManager manager{&level};
    AIPlayer& player = *manager.GetAIPlayer();
};

TEST_F(PlayerModelTest, NoisesKeepOneRecordPerTypeAndTheirOwnTimers)
{
    player.AddNoiseRecord(PlayerNoise(1, true));
    g_fAITime += 1.0f;
    player.AddNoiseRecord(PlayerNoise(2, true));
    g_fAITime += 1.0f;
    player.AddNoiseRecord(PlayerNoise(3, true));
    // Kind 2 is known, so its record is rewritten at index 1 and the count stays at 3. Its timer
    // restarts too: it was stamped at 11 and now reads 12.
    player.AddNoiseRecord(PlayerNoise(2, true, 5.0f));
    const PlayerNoiseRecord* records = nullptr;
    ASSERT_EQ(player.GetNoiseRecords(&records), 3);
    EXPECT_FLOAT_EQ(records[1].event.factor, 5.0f);
    EXPECT_FLOAT_EQ(player.GetNoiseTimer(records[1].timerSlot).GetStamp(), 12.0f);

    // Removing the first type keeps the others in order, each with the
    // timer it ran on; a new type does not restart a kept record's timer.
    player.RemoveNoiseRecords(1);
    ASSERT_EQ(player.GetNoiseRecords(&records), 2);
    EXPECT_EQ(NoiseKind(0), 2);
    EXPECT_EQ(NoiseKind(1), 3);
    // After the removal a record's index and its timer slot need not agree, so a timer has to be
    // reached through timerSlot. Kind 3 moved from index 2 to 1 and keeps its stamp of 12.
    EXPECT_FLOAT_EQ(player.GetNoiseTimer(records[1].timerSlot).GetStamp(), 12.0f);
    g_fAITime += 1.0f;
    player.AddNoiseRecord(PlayerNoise(4, true));
    EXPECT_FLOAT_EQ(player.GetNoiseTimer(records[1].timerSlot).GetStamp(), 12.0f);
    EXPECT_FLOAT_EQ(player.GetNoiseTimer(records[2].timerSlot).GetStamp(), 13.0f);
    // A new record must not be given a slot that a kept record still runs on, or adding kind 4
    // would restart the timer of kind 3.
    EXPECT_NE(records[1].timerSlot, records[2].timerSlot);
}

TEST_F(PlayerModelTest, AnEleventhNoiseTypeIsRefused)
{
    for (int32_t kind = 1; kind <= 10; ++kind)
        player.AddNoiseRecord(PlayerNoise(kind, true));
    VaskTest::LogCapture log;
    // The table is full with ten types. The new one is dropped with a message, and no older record
    // is pushed out to make room: the last one is still kind 10.
    player.AddNoiseRecord(PlayerNoise(11, true));
    EXPECT_EQ(player.GetNoiseRecords(nullptr), 10);
    EXPECT_EQ(NoiseKind(9), 10);
    EXPECT_TRUE(log.Contains("noise type 11"));
}

TEST_F(PlayerModelTest, ExpiringNoisesGoOneTypeAnUpdate)
{
    player.AddNoiseRecord(PlayerNoise(1, true, 0.0f));
    player.AddNoiseRecord(PlayerNoise(2, false, 0.0f));
    player.AddNoiseRecord(PlayerNoise(3, true, 0.0f));
    g_fAITime += 0.1f;
    // Kinds 1 and 3 are both past their lifetime of 0 by now, yet one call removes only one of
    // them, so the count falls from 3 to 2 and then to 1. Kind 2 has the same lifetime but lacks
    // the expiry bit and stays.
    player.Update();
    EXPECT_EQ(player.GetNoiseRecords(nullptr), 2);
    player.Update();
    ASSERT_EQ(player.GetNoiseRecords(nullptr), 1);
    EXPECT_EQ(NoiseKind(0), 2);
}

TEST_F(PlayerModelTest, CamouflageByFormForcedStateAndTheDebugFlag)
{
    EXPECT_TRUE(player.IsCamouflaged());  // the actor's form code reads 0
    const uint8_t off = 0;
    const uint8_t on = 1;
    player.SetCamouflageState(&off);
    EXPECT_FALSE(player.IsCamouflaged());
    player.SetCamouflageState(&on);
    EXPECT_TRUE(player.IsCamouflaged());
    player.SetCamouflageState(&off);
    // The debug flag outranks even a state forced to off, and the form level answers 1 along with
    // it.
    AIManager::SetDebugFlag(AI_DEBUG_CAMOUFLAGE, true);
    EXPECT_TRUE(player.IsCamouflaged());
    EXPECT_EQ(player.GetFormLevel(), 1);
    AIManager::SetDebugFlag(AI_DEBUG_CAMOUFLAGE, false);
    player.SetCamouflageState(nullptr);

    player.SetDefaultForm(5);
    EXPECT_EQ(player.GetFormIndex(), 5);
    // A negative form means none of its own, so the index falls back to the default of 5. Once
    // form 3 is set, a later change of the default to 7 no longer shows in the index.
    player.SetForm(-1);
    EXPECT_EQ(player.GetFormIndex(), 5);
    player.SetForm(3);
    player.SetDefaultForm(7);
    EXPECT_EQ(player.GetFormIndex(), 3);
    EXPECT_EQ(player.GetDefaultFormIndex(), 7);
}

// The vehicle and the last struck actor are let go when they leave.
TEST_F(PlayerModelTest, ALeavingVehicleOrStruckActorIsLetGo)
{
    BaseEntity car, guard;
    player.SetVehicle(&car);
    player.OnVehicleHitActor(&guard);
    EXPECT_EQ(player.GetVehicle(), &car);
    // The manager hands the departure on to its player, which clears only the reference that
    // matches: the struck guard goes while the car stays until its own turn.
    manager.ForgetObject(&guard, 0);
    EXPECT_EQ(player.GetLastHitActor(), nullptr);
    EXPECT_EQ(player.GetVehicle(), &car);
    manager.ForgetObject(&car, 0);
    EXPECT_EQ(player.GetVehicle(), nullptr);
}

// Saving and loading both go through Serialize, and the direction of the stream decides which
// happens.
bool Written(AIPlayer& player, StreamWriter& writer)
{
    ArchiveStream stream = ArchiveStream::Writing(writer);
    return player.Serialize(stream);
}

bool Read(AIPlayer& player, StreamReader& reader)
{
    ArchiveStream stream = ArchiveStream::Reading(reader);
    return player.Serialize(stream);
}

TEST_F(PlayerModelTest, TheSectionSavesAndLoadsToTheSameBytesAndEndsWhatALoadEnds)
{
    player.AddNoiseRecord(PlayerNoise(4, true, 3.0f));
    player.AddNoiseRecord(PlayerNoise(5, false));
    player.SetOutdoorZone(0x59415244);
    player.SetDefaultForm(-1);
    player.SetInvisible(true);
    const Vec3 grenade{1.0f, 2.0f, 3.0f};
    player.SetCustomGrenadePosition(&grenade);
    player.OnFormChangeBegin();
    MemoryStreamWriter first;
    ASSERT_TRUE(Written(player, first));

    // A second player on the same manager starts without the values set above, so what it holds
    // after the load came from the bytes.
    AIPlayer loaded;
    loaded.Init(&manager);
    {
        MemoryStreamReader reader(first.GetData());
        ASSERT_TRUE(Read(loaded, reader));
        AITimer::RebaseLoadedTimers();
    }
    // Invisibility, the custom grenade position and a running form change are states that a load
    // ends, although all three were set when saving. Only one of the two noises is left as well.
    EXPECT_FALSE(loaded.IsInvisible());
    EXPECT_EQ(loaded.GetPlayerFlags() & PLAYER_CUSTOM_GRENADE_POSITION, 0u);
    EXPECT_FALSE(loaded.IsChangingForm());
    ASSERT_EQ(loaded.GetNoiseRecords(nullptr), 1);
    EXPECT_EQ(loaded.GetOutdoorZone(), 0x59415244);
    EXPECT_TRUE(loaded.IsReady());

    // What a load keeps saves again as it was read.
    MemoryStreamWriter second;
    // The comparison starts with this second save, because the load dropped some of what the first
    // one held. From here on, reading and writing must change nothing: the third save equals the
    // second.
    ASSERT_TRUE(Written(loaded, second));
    AIPlayer again;
    again.Init(&manager);
    MemoryStreamReader reader(second.GetData());
    ASSERT_TRUE(Read(again, reader));
    AITimer::RebaseLoadedTimers();
    MemoryStreamWriter third;
    ASSERT_TRUE(Written(again, third));
    EXPECT_EQ(third.GetData(), second.GetData());
}

}  // namespace
