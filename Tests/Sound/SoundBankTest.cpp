/*
 * Checks how the sound manager loads banks of effect descriptions, finds effects by name and keeps
 * their ids valid. The fixture writes two bank files but loads neither, so each test chooses the
 * order, and with it the bank indices. The usual path is to load or add a bank, turn a name into
 * an id with FindSound, then read the description or play the sound through that id. The last test
 * runs without the fixture, on a manager whose sound is off.
 */
#include "Sound/SoundManager.h"

#include "SoundTestSupport.h"

namespace {

using namespace Vask;
using VaskTest::LoopbackManager;

// The raw string passes both backslashes to the parser, which reads them as one. The order of
// effects matters, since their position within a channel becomes the index in the id: "shot" is 0
// and "two" is 4 in "weapon".
const char* const BANK_A = R"(root {
    channel "weapon" {
        effect "shot" { audio = "Sounds\\shot.wav"; minDistance = 5.0; maxDistance = 80.0; volume = 50.0; }
        effect "both" { audio = "a.wav"; Looped = 1; mixSounds = 1; }
        effect "close" { audio = "a.wav"; minDistance = 30.0; maxDistance = 20.0; volume = 0.0; }
        effect "one" { audio = "a.wav"; UseId = 1; cacheLifetime = 12; VirtMaxRadius = 40; }
        effect "two" { audio = "a.wav"; audio = "b.wav"; UseId = 1; useRegion = 1.0, 2.0, 3.0; }
    }
    channel "Menu" { effect "click" { audio = "click.wav"; CtrlFreq = true; AmbienceCtrl = true; DistanceFade = 2.0; } }
    channel "footsteps" { effect "step" { audio = "step.wav"; Ambient = 1; UseRoom = 1; } }
    channel "weapon" { effect "reload" { } }
}
)";

// Repeats the name "shot" in another channel, so that lookups have to tell the two apart by
// channel and bank.
const char* const BANK_B = R"(root {
    channel "menu" { effect "shot" { audio = "other.wav"; } }
}
)";

class SoundBankTest : public LoopbackManager {
protected:
    void SetUp() override
    {
        LoopbackManager::SetUp();
        PutValueTree("Sounds/a.vaskvs", BANK_A);
        PutValueTree("Sounds/b.vaskvs", BANK_B);
    }
};

TEST(SoundIds, PackBankChannelAndIndex)
{
    // The bank sits in bits 24 and up, the channel in bits 16 to 23 and the index in the low 16
    // bits.
    const int32_t id = MakeSoundId(3, 2, 0x1234);
    EXPECT_EQ(id, 0x03021234);
    EXPECT_EQ(SoundIdBank(id), 3);
    EXPECT_EQ(SoundIdChannel(id), 2);
    EXPECT_EQ(SoundIdIndex(id), 0x1234);
    struct Case {
        const char* name;
        int32_t code;
    } cases[] = {{"menu", 1}, {"WEAPON", 2}, {"voice", 3}, {"item", 4}, {"body", 5}, {"Vehicle", 6}, {"steps", 0}, {"", 0}};
    // Case does not matter, and an unknown or empty name gives 0.
    for (const Case& c : cases)
        EXPECT_EQ(SoundChannelCode(c.name), c.code) << c.name;
}

TEST_F(SoundBankTest, ReadsTheDescriptions)
{
    // Written with other case and another separator than the file has, so the load also covers
    // path matching.
    const int32_t bank = m_Manager->LoadBank("sounds\\A.vaskvs");
    ASSERT_EQ(bank, 0);
    // Channel 7 stands for no particular channel: the effects read below lie in channels 0, 1 and
    // 2.
    auto desc = [&](const char* name) { return m_Manager->GetEffectDesc(m_Manager->FindSound(name, 7, bank)); };

    const SoundEffectDesc* shot = desc("SHOT");
    ASSERT_NE(shot, nullptr);
    EXPECT_STREQ(shot->audio.c_str(), "Sounds\\shot.wav");
    EXPECT_EQ(shot->audioCount, 1);
    EXPECT_FLOAT_EQ(shot->minDistance, 5.0f);
    // The maximum distance is kept squared, 80 x 80, and the range is 80 - 5.
    EXPECT_FLOAT_EQ(shot->maxDistanceSq, 6400.0f);
    EXPECT_FLOAT_EQ(shot->range, 75.0f);
    // The file's volume is not linear: the expected values fit log10(volume) / 2, so 50 gives
    // 0.849 and 100 would give 1. A volume of 0 stays 0, and a missing one means 1.
    EXPECT_NEAR(shot->volume, 0.849f, 0.001f);
    EXPECT_FLOAT_EQ(shot->cacheLifetime, 5.0f);
    EXPECT_FLOAT_EQ(shot->mixDuration, 1.0f);
    EXPECT_EQ(shot->flags, 0u);

    // Looped is set as well but adds no flag here.
    EXPECT_EQ(desc("both")->flags, SOUND_DESC_MIX_SOUNDS);
    // The maximum of 20 lies below the minimum of 30, so the range is held at 0.01 instead of
    // becoming -10.
    EXPECT_FLOAT_EQ(desc("close")->range, 0.01f);
    EXPECT_FLOAT_EQ(desc("close")->volume, 0.0f);
    EXPECT_FLOAT_EQ(desc("both")->volume, 1.0f);

    const SoundEffectDesc* one = desc("one");
    EXPECT_EQ(one->flags & SOUND_DESC_USE_ID, 0u);  // one audio value: no choice by index
    // This key does accept an integer, unlike VirtMaxRadius below.
    EXPECT_FLOAT_EQ(one->cacheLifetime, 12.0f);
    EXPECT_FLOAT_EQ(one->virtMaxRadius, 0.0f);  // an integer is no float value

    const SoundEffectDesc* two = desc("two");
    // Several audio values go to the list and leave the single field empty.
    EXPECT_EQ(two->audioCount, 2);
    EXPECT_STREQ(two->audioList[1].c_str(), "b.wav");
    EXPECT_TRUE(two->audio.IsEmpty());
    EXPECT_EQ(two->flags, SOUND_DESC_USE_ID | SOUND_DESC_USE_REGION);
    EXPECT_FLOAT_EQ(two->regionExtents.z, 3.0f);

    EXPECT_EQ(desc("click")->flags, SOUND_DESC_CTRL_FREQ | SOUND_DESC_AMBIENCE_CTRL);
    EXPECT_FLOAT_EQ(desc("click")->distanceFade, 2.0f);
    // An unknown channel name is channel 0; a second "weapon" block adds to the first.
    EXPECT_EQ(m_Manager->FindSound("step", 0, bank), MakeSoundId(0, 0, 0));
    EXPECT_EQ(desc("step")->flags, SOUND_DESC_AMBIENT | SOUND_DESC_USE_ROOM);
    // The first "weapon" block holds indices 0 to 4, so "reload" gets 5.
    EXPECT_EQ(m_Manager->FindSound("reload", 2, bank), MakeSoundId(0, 2, 5));
    EXPECT_EQ(desc("reload")->audioCount, 0);
    // "click" exists, but in channel 1.
    EXPECT_EQ(m_Manager->FindSound("click", 2, bank), SOUND_NO_ID);
    EXPECT_EQ(m_Manager->FindSound("nothing", 7, -1), SOUND_NO_ID);
}

TEST_F(SoundBankTest, FindsAcrossBanksInTableOrder)
{
    ASSERT_EQ(m_Manager->LoadBank("Sounds\\a.vaskvs"), 0);
    ASSERT_EQ(m_Manager->LoadBank("Sounds\\b.vaskvs"), 1);
    // Both banks have a "shot"; with bank -1 the lowest bank index wins. Asking for channel 1
    // passes over bank 0, whose "shot" is in channel 2.
    EXPECT_EQ(m_Manager->FindSound("shot", 7, -1), MakeSoundId(0, 2, 0));
    EXPECT_EQ(m_Manager->FindSound("shot", 1, -1), MakeSoundId(1, 1, 0));
    EXPECT_EQ(m_Manager->FindSound("shot", 7, 1), MakeSoundId(1, 1, 0));
    EXPECT_EQ(m_Manager->FindBank("SOUNDS\\B.VASKVS"), 1);
    EXPECT_EQ(m_Manager->LoadBank("Sounds\\missing.vaskvs"), -1);
}

TEST_F(SoundBankTest, LoadedTwiceNeedsTwoUnloads)
{
    ASSERT_EQ(m_Manager->LoadBank("Sounds\\a.vaskvs"), 0);
    // The same file in other case yields the same index and counts as a second load, so the first
    // unload leaves the bank usable.
    ASSERT_EQ(m_Manager->LoadBank("sounds\\a.VASKVS"), 0);
    m_Manager->UnloadBank(0);
    EXPECT_NE(m_Manager->FindSound("shot", 7, -1), SOUND_NO_ID);
    m_Manager->UnloadBank(0);
    EXPECT_EQ(m_Manager->GetBankCount(), 0);
    m_Manager->UnloadBank(5);  // outside the table: nothing
}

TEST_F(SoundBankTest, UnloadingABankInTheMiddleKeepsLaterIndices)
{
    // These sounds are really played, so the wave files named in the banks must exist.
    Put("click.wav", VaskTest::ToneWave(1.0f));
    Put("other.wav", VaskTest::ToneWave(1.0f));
    ASSERT_EQ(m_Manager->LoadBank("Sounds\\a.vaskvs"), 0);
    ASSERT_EQ(m_Manager->LoadBank("Sounds\\b.vaskvs"), 1);
    const int32_t oldId = m_Manager->FindSound("click", 1, 0);
    const int32_t laterId = m_Manager->FindSound("shot", 1, 1);
    const SoundHandle playing = m_Manager->PlaySound(oldId, nullptr);
    ASSERT_NE(playing, SOUND_NO_EFFECT);
    ASSERT_NE(m_Manager->PlaySound(laterId, nullptr), SOUND_NO_EFFECT);

    m_Manager->UnloadBank(0);
    // The count covers table slots, including the one now empty. Closing the gap would shift bank
    // 1 and break laterId, which carries its bank index.
    EXPECT_EQ(m_Manager->GetBankCount(), 2);
    EXPECT_EQ(m_Manager->GetBank(0), nullptr);
    EXPECT_FALSE(m_Manager->IsEffectPlaying(playing, oldId));  // its effects stopped
    EXPECT_EQ(m_Manager->GetActiveEffectCount(), 1);
    EXPECT_EQ(m_Manager->GetEffectDesc(oldId), nullptr);
    EXPECT_EQ(m_Manager->PlaySound(oldId, nullptr), SOUND_NO_EFFECT);
    // A search over all banks steps over the empty slot.
    EXPECT_EQ(m_Manager->FindSound("shot", 7, -1), laterId);
    EXPECT_EQ(m_Manager->FindSound("shot", 7, 0), SOUND_NO_ID);
    EXPECT_EQ(m_Manager->FindBank("Sounds\\a.vaskvs"), -1);

    // A new bank takes a new index; the last bank leaving takes the gap along.
    EXPECT_EQ(m_Manager->AddBank("code"), 2);
    m_Manager->UnloadBank(2);
    m_Manager->UnloadBank(1);
    EXPECT_EQ(m_Manager->GetBankCount(), 0);
}

TEST_F(SoundBankTest, DescriptionsBuiltInCode)
{
    const int32_t bank = m_Manager->AddBank("code");
    ASSERT_EQ(bank, 0);
    const String audio[2] = {"x.wav", "y.wav"};
    SoundEffectSettings settings;
    settings.flags = SOUND_DESC_SHARED_POSITION;
    settings.audio = audio;
    settings.audioCount = 2;
    settings.minDistance = 2.0f;
    settings.maxDistance = 12.0f;
    settings.volume = 0.25f;
    const int32_t id = m_Manager->AddEffectDesc("made", settings, 3, bank);
    EXPECT_EQ(id, MakeSoundId(0, 3, 0));
    SoundEffectDesc* d = m_Manager->GetEffectDesc(id);
    ASSERT_NE(d, nullptr);
    // A volume given in code is taken as it is, without the file's logarithmic scale.
    EXPECT_FLOAT_EQ(d->volume, 0.25f);
    EXPECT_FLOAT_EQ(d->range, 10.0f);
    EXPECT_STREQ(d->GetAudio(1), "y.wav");

    // Parameter 1 is the maximum distance; the squared value and the range follow it: 20 x 20 =
    // 400 and 20 - 2 = 18.
    m_Manager->SetEffectDescParam(id, 1, 20.0f);
    EXPECT_FLOAT_EQ(d->maxDistanceSq, 400.0f);
    EXPECT_FLOAT_EQ(d->range, 18.0f);
    // Parameter 4 is the volume on the file's scale: log10(10) / 2 = 0.5.
    m_Manager->SetEffectDescParam(id, 4, 10.0f);
    EXPECT_FLOAT_EQ(d->volume, 0.5f);
    // An unknown parameter number and an invalid id must both be tolerated; the calls merely have
    // to return.
    m_Manager->SetEffectDescParam(id, 9, 1.0f);
    m_Manager->SetEffectDescParam(SOUND_NO_ID, 0, 1.0f);
    // Descriptions added later leave earlier ones where they are.
    for (int i = 0; i < 50; ++i)
        m_Manager->AddEffectDesc("more", settings, 3, bank);
    // Compares addresses, because callers may hold a description pointer while the bank grows.
    EXPECT_EQ(m_Manager->GetEffectDesc(id), d);
}

TEST(SoundBankNoDevice, SoundOffRefusesBanks)
{
    SoundManager manager;
    // Initialize succeeds with sound off, so a caller learns of it from the missing server and the
    // refused banks.
    ASSERT_TRUE(manager.Initialize(nullptr, -1, 255));
    EXPECT_EQ(manager.GetServer(), nullptr);
    EXPECT_EQ(manager.LoadBank("Sounds\\basesoundsfx.vaskvs"), -1);
    EXPECT_EQ(manager.AddBank("x"), -1);
}

}  // namespace
