/*
 * Checks how four threat channels fall with time, mix into one level, and are saved, loaded and
 * drawn. The tests move the global AI clock by hand and update in two steps, true at the frame's
 * start and false for the decay; where a set falls between them decides whether it decays in that
 * frame. The mix also asks the owner brain, whose two answers KnowingBrain lets a test choose.
 */
#include "AI/framework/AITimer.h"
#include "AI/framework/Archive.h"
#include "AI/brain/ThreatChannels.h"
#include "AITestSupport.h"
#include "Core/DebugOverlay.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "StubBrain.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

using namespace Vask;

namespace {

class KnowingBrain : public AITest::StubBrain {
public:
    bool KnowsPlayer() const override { return knows; }
    uint32_t GetModeFlags() const override { return modeFlags; }
    bool knows = false;
    uint32_t modeFlags = 0;
};

class ThreatChannelsTest : public AITest::AIClockTest {
protected:
    void SetUp() override
    {
        AITest::AIClockTest::SetUp();
        m_Threats.SetOwner(&m_Brain);
    }
    // One AI frame: the frame begins, then the decay step after the ticks.
    void Frame(float time)
    {
        // The clock moves first, so both steps see the new time. The begin step is what lets
        // channels set earlier decay again in the second.
        g_fAITime = time;
        m_Threats.Update(true);
        m_Threats.Update(false);
    }

    // Declared before the channels, which are given its address: members are destroyed in reverse
    // order, so the brain outlives them.
    KnowingBrain m_Brain;
    ThreatChannels m_Threats;
};

TEST_F(ThreatChannelsTest, ChannelsDecayByTheirKinds)
{
    struct Row {
        int32_t channel;
        float time, value;
    };
    // From 1.0 vision falls by 1 a second, sound and script by 0.6: sound is at 1 - 0.6 * 0.5 =
    // 0.7 after half a second and reaches 0 at 1 / 0.6. Decamouflage does not fall with time.
    const Row rows[] = {
        {THREAT_VISION, 0.5f, 0.5f},        {THREAT_VISION, 1.0f, 0.0f},
        {THREAT_SOUND, 0.5f, 0.7f},         {THREAT_SOUND, 1.0f / 0.6f, 0.0f},
        {THREAT_SCRIPT, 1.0f, 0.4f},        {THREAT_DECAMOUFLAGE, 1000.0f, 1.0f},
    };
    for (const Row& row : rows) {
        ThreatChannels threats;
        g_fAITime = 0.0f;
        threats.SetThreat(row.channel, 1.0f, true);
        g_fAITime = row.time;
        threats.Update(true);
        threats.Update(false);
        EXPECT_NEAR(threats.GetValue(row.channel), row.value, 1e-5f) << row.channel << " at " << row.time;
        EXPECT_EQ(threats.GetChannel(row.channel).timer.IsRunning(), row.value > 0.0f) << row.channel;
    }
}

TEST_F(ThreatChannelsTest, AChannelSetInAFrameDoesNotDecayInIt)
{
    g_fAITime = 0.0f;
    m_Threats.Update(true);
    m_Threats.SetThreat(THREAT_VISION, 1.0f, true);
    g_fAITime = 0.5f;  // a long frame: the decay step still comes in it
    m_Threats.Update(false);
    EXPECT_FLOAT_EQ(m_Threats.GetValue(THREAT_VISION), 1.0f);
    Frame(0.75f);
    // The timer has run since the set at 0, so the skipped step is made up for: 1 - 0.75 = 0.25.
    EXPECT_FLOAT_EQ(m_Threats.GetValue(THREAT_VISION), 0.25f);
    // Without restart only the value changes: the decay goes on from the set.
    m_Threats.SetThreat(THREAT_VISION, 0.9f, false);
    // The decay works from the start level 1.0 and the time since the set, 1 - 0.8 = 0.2, so the
    // 0.9 lasts only until this step.
    Frame(0.8f);
    EXPECT_FLOAT_EQ(m_Threats.GetValue(THREAT_VISION), 0.2f);
}

TEST_F(ThreatChannelsTest, TheMixCountsTheChannelsThatApplyToTheNPC)
{
    m_Threats.SetThreat(THREAT_SCRIPT, 0.7f, true);
    m_Threats.SetThreat(THREAT_VISION, 0.9f, true);
    m_Threats.SetThreat(THREAT_DECAMOUFLAGE, 0.8f, true);
    struct Row {
        bool knows;
        uint32_t modeFlags, mask;
        float mix;
    };
    // The mix is the largest value among the channels that the mask selects and the brain lets
    // count. Vision counts when the player is known or mode flag 0x8000 is set; decamouflage, bit
    // 0x4, drops out once he is known; script, bit 0x8, counts either way. So a known player with
    // mask 0xC gives 0.7, not 0.8.
    const Row rows[] = {
        {false, 0, 0xF, 0.8f},     {false, 0, 0xB, 0.7f},  {true, 0, 0xF, 0.9f}, {true, 0, 0xC, 0.7f},
        {false, 0x8000, 0xB, 0.9f}, {false, 0, 0x1, 0.0f}, {false, 0, 0x4, 0.8f},
    };
    for (const Row& row : rows) {
        m_Brain.knows = row.knows;
        m_Brain.modeFlags = row.modeFlags;
        EXPECT_FLOAT_EQ(m_Threats.GetMixThreat(row.mask), row.mix) << row.knows << " " << row.mask;
    }
}

TEST_F(ThreatChannelsTest, SavedChannelsLoadBack)
{
    g_fAITime = 2.0f;
    m_Threats.SetThreat(THREAT_SOUND, 0.6f, true);
    m_Threats.SetThreat(THREAT_SCRIPT, 0.3f, true);
    m_Threats.SetDecayRate(2.5f);
    MemoryStreamWriter writer;
    ASSERT_TRUE(m_Threats.Save(writer));

    ThreatChannels loaded;
    MemoryStreamReader reader(writer.GetData());
    ASSERT_TRUE(loaded.Load(reader));
    AITimer::RebaseLoadedTimers();
    EXPECT_FLOAT_EQ(loaded.GetValue(THREAT_SOUND), 0.6f);
    EXPECT_FLOAT_EQ(loaded.GetValue(THREAT_SCRIPT), 0.3f);
    EXPECT_FLOAT_EQ(loaded.GetDecayRate(), 2.5f);
    EXPECT_TRUE(loaded.GetChannel(THREAT_SOUND).timer.IsRunning());
    // No update ran between the set and the save, so the mark of a fresh set is written with the
    // flags and comes back.
    EXPECT_EQ(loaded.GetChannel(THREAT_SCRIPT).flags, THREAT_LINEAR_SLOW | THREAT_IN_MIX | THREAT_SET_THIS_FRAME);
}

// Channel records as a save holds them: count channels, each flags, start,
// value and timer, then the decay rate.
MemoryStreamWriter StoredChannels(uint8_t count)
{
    MemoryStreamWriter writer;
    Archive archive;
    archive.Open(nullptr, &writer, 0x1001, 0);
    archive.WriteByte(&count);
    for (uint8_t i = 0; i < count; ++i) {
        const uint32_t flags = THREAT_IN_MIX;
        const float value = 0.5f;
        const AITimer timer;
        archive.WriteUInt(&flags);
        archive.WriteFloat(&value);
        archive.WriteFloat(&value);
        archive.WriteTimer(&timer);
    }
    const float rate = 3.0f;
    archive.SetFieldVersion(0x1001);
    archive.WriteFloat(&rate);
    return writer;
}

TEST_F(ThreatChannelsTest, AStoredCountOtherThanFourIsPaddedOrRefused)
{
    {
        VaskTest::LogCapture log;
        ThreatChannels threats;
        threats.SetThreat(THREAT_SCRIPT, 0.9f, false);
        MemoryStreamWriter stored = StoredChannels(3);
        MemoryStreamReader reader(stored.GetData());
        EXPECT_TRUE(threats.Load(reader));
        EXPECT_TRUE(log.Contains("Warning! Bad threat channels number .. Restore default."));
        // The three stored records reach up to decamouflage; script, the fourth, goes back to its
        // default and loses the 0.9 set above.
        EXPECT_FLOAT_EQ(threats.GetValue(THREAT_DECAMOUFLAGE), 0.5f);
        EXPECT_FLOAT_EQ(threats.GetValue(THREAT_SCRIPT), 0.0f);
        EXPECT_EQ(threats.GetChannel(THREAT_SCRIPT).flags, THREAT_LINEAR_SLOW | THREAT_IN_MIX);
        EXPECT_FLOAT_EQ(threats.GetDecayRate(), 3.0f);
    }
    // Four channels are all there is room for: a fifth is never written.
    ThreatChannels threats;
    threats.SetThreat(THREAT_VISION, 0.25f, false);
    MemoryStreamWriter stored = StoredChannels(5);
    MemoryStreamReader reader(stored.GetData());
    EXPECT_FALSE(threats.Load(reader));
    // Neither the stored 0.5 nor the stored rate of 3.0 is taken over when the load is refused.
    EXPECT_FLOAT_EQ(threats.GetValue(THREAT_VISION), 0.25f);
    EXPECT_FLOAT_EQ(threats.GetDecayRate(), 1.0f);
}

TEST_F(ThreatChannelsTest, DebugLinesOfAValidBrain)
{
    m_Threats.SetThreat(THREAT_SCRIPT, 0.5f, true);
    DebugOverlay overlay;
    m_Threats.DrawDebugInfo(overlay, "npc");
    std::string text;
    for (const auto& line : overlay.GetLines())
        text += line.text + "\n";
    // Only script is set, so the mix equals it. The lines have their own order: script is the
    // fourth channel but comes before sound.
    EXPECT_EQ(text, "mix threat level: 0.500000\nvision threat level: 0.000000\n"
                    "decamouflage threat level: 0.000000\nscript threat level: 0.500000\n"
                    "sound threat level: 0.000000\n");
}

}  // namespace
