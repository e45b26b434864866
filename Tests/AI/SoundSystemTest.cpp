// The NPCs' voices: templates from the configuration's "sounds" block over
// a sound bank of the real sound manager (on the loopback device), the
// choice of samples, the conference texts and the variants, and a brain's
// lines said through them.
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/SoundSystem.h"
#include "AITestSupport.h"
#include "Core/DebugOverlay.h"
#include "Core/Random.h"
#include "Platform/Audio/DirectSound.h"
#include "AI/brain/NPCBrain.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/TaskTypeTable.h"
#include "Game/templates/CustomParams.h"
#include "Sound/SoundManager.h"
#include "StubBrain.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

using namespace Vask;

namespace {

struct VoiceLevel : AILevelHost {
    float GetGameTime() const override { return 1.0f; }
    void NotifyAI(uint32_t, intptr_t, intptr_t) override {}
    void FireActionHandlers(int32_t, int32_t) override {}
    bool HasVisArea(int32_t) const override { return false; }
};

// A speaker whose attention and weapon the test sets.
class VoiceBrain : public AITest::StubBrain {
public:
    VoiceBrain() : StubBrain("speaker") {}
    int32_t GetAttentionState() const override { return attention; }
    bool HasWeapon() const override { return weapon; }
    int32_t GetVoiceNumber() const override { return voiceNumber; }
    int32_t attention = 0;
    bool weapon = false;
    int32_t voiceNumber = 0;
};

class Voices : public AITest::AIClockTest {
protected:
    void SetUp() override
    {
        AITest::AIClockTest::SetUp();
        ASSERT_TRUE(UseLoopbackAudio(44100));
        sounds = std::make_unique<SoundManager>();
        ASSERT_TRUE(sounds->Initialize(nullptr, 0, 255));
        const int32_t bank = sounds->AddBank("voices");
        SoundEffectSettings settings;
        for (const char* name : {"shout", "hello", "bye", "talk"})
            sounds->AddEffectDesc(name, settings, 3, bank);
        sounds->AddEffectDesc("elsewhere", settings, 2, bank);
        manager = std::make_unique<AIManager>(&level);
        voices = manager->GetSoundSystem();
        ASSERT_NE(voices, nullptr);
    }
    void TearDown() override
    {
        manager.reset();
        sounds.reset();
        UseLoopbackAudio(0);
        AITest::AIClockTest::TearDown();
    }
    const VoiceTemplate* Load(const std::string& text, const char* name)
    {
        tree = AITest::TreeFromText(text);
        return voices->GetTemplateFrom(*tree, name);
    }

    VoiceLevel level;
    std::unique_ptr<SoundManager> sounds;
    std::unique_ptr<AIManager> manager;
    SoundSystem* voices = nullptr;
    std::unique_ptr<VScript> tree;
};

TEST_F(Voices, TemplatesKeepTheFirstOfAVoiceAndDropWhatTheyCannotUse)
{
    VaskTest::LogCapture log;
    const VoiceTemplate* soldier = Load(R"(sounds {
        VoiceMap { ID "Alarm" { } ID "Greeting" { } }
        Template "Soldier" {
            Voice "Alarm" { Priority = 2; DontRepeat = true;
                Sample "shout:1" { AttentionAlarm = true; HasWeapon = false; Type = 3; Channel = 2; }
                Sample "elsewhere" { }
                Sample "missing" { }
                Sample "hello" { Type = 40; NumChannels = 0; }
            }
            Voice "Alarm" { Sample "bye" { } }
            Voice "Whistle" { Sample "bye" { } }
            Voice "Greeting" { LocalInterval = 5.0; SilenceOnly = true; ScaledProbability = true; }
        }
    })",
                                        "Soldier");
    ASSERT_NE(soldier, nullptr);
    EXPECT_TRUE(log.Contains("WARNING: Voice <Alarm> has already installed at template <Soldier>"));
    EXPECT_TRUE(log.Contains("WARNING: Can't identify voice <Whistle> at template <Soldier>"));
    EXPECT_EQ(voices->FindVoice("Greeting"), 1);
    EXPECT_EQ(voices->FindVoice("greeting"), -1);
    const VoiceSampleSet* alarm = soldier->voices[0].get();
    ASSERT_NE(alarm, nullptr);
    // Only the samples of the voice channel's sounds stay.
    ASSERT_EQ(alarm->count, 2);
    EXPECT_STREQ(alarm->samples[0].name.c_str(), "shout");
    EXPECT_EQ(alarm->samples[0].audioId, 1);
    EXPECT_EQ(alarm->samples[0].required, 1u << 1);
    EXPECT_EQ(alarm->samples[0].forbidden, 1u << 18);
    EXPECT_EQ(alarm->samples[0].type, 3);
    EXPECT_EQ(alarm->largestChannel, 2);
    EXPECT_EQ(alarm->priority, 2);
    EXPECT_EQ(alarm->flags, VOICE_DONT_REPEAT);
    // A type past the 32 bits of the sample-type mask is refused: the sample
    // keeps any type.
    EXPECT_EQ(alarm->samples[1].type, VOICE_ANY);
    EXPECT_TRUE(log.Contains("WARNING: Incorrect sample type 40 [hello]"));
    EXPECT_EQ(alarm->samples[1].channelCount, 0);
    const VoiceSampleSet* greeting = soldier->voices[1].get();
    ASSERT_NE(greeting, nullptr);
    EXPECT_EQ(greeting->flags, VOICE_SILENCE_ONLY | VOICE_SCALED_PROBABILITY);
    EXPECT_FLOAT_EQ(greeting->localInterval, 5.0f);
    // The conference and level-sample voices are always there.
    EXPECT_NE(soldier->voices[VOICE_CONFERENCE], nullptr);
    EXPECT_FLOAT_EQ(soldier->voices[VOICE_LEVEL_SAMPLE]->globalInterval, -1.0f);
    EXPECT_EQ(voices->GetSampleId(soldier, &alarm->samples[1]), 1);
    EXPECT_EQ(soldier->GetSample(1), &alarm->samples[1]);
    EXPECT_EQ(soldier->GetSample(2), nullptr);
    EXPECT_EQ(soldier->GetSample(64 << 16), nullptr);
    // Loaded once: asking again gives the same template.
    EXPECT_EQ(voices->GetTemplateFrom(*tree, "Soldier"), soldier);
    EXPECT_EQ(voices->GetTemplateFrom(*tree, "Officer"), nullptr);
}

TEST_F(Voices, ASampleIsChosenByItsConditionsAndItsShareOfChance)
{
    const VoiceTemplate* soldier = Load(R"(sounds {
        VoiceMap { ID "Alarm" { } ID "Greeting" { } ID "Talk" { } }
        Template "Soldier" {
            Voice "Alarm" {
                Sample "shout" { AttentionAlarm = true; Probability = 0.3; }
                Sample "hello" { AttentionAlarm = true; }
                Sample "bye" { AttentionAlarm = true; }
                Sample "talk" { AttentionAlarm = true; HasWeapon = true; }
            }
            Voice "Greeting" { ScaledProbability = true;
                Sample "shout" { Probability = 0.6; }
                Sample "hello" { Probability = 0.6; }
            }
            Voice "Talk" {
                Sample "shout" { Type = 2; }
            }
        }
    })",
                                        "Soldier");
    ASSERT_NE(soldier, nullptr);
    VoiceBrain speaker;
    EXPECT_EQ(voices->SelectSample(soldier, 0, &speaker, nullptr), nullptr);
    speaker.attention = 2;
    SeedRandom(11);
    std::map<std::string, int> said;
    const int rounds = 4000;
    for (int i = 0; i < rounds; ++i) {
        const VoiceSample* sample = voices->SelectSample(soldier, 0, &speaker, nullptr);
        ASSERT_NE(sample, nullptr);
        ++said[sample->name.c_str()];
    }
    // 0.3 given, the two unspecified share the 0.7 left; the armed-only
    // sample is not a candidate.
    EXPECT_NEAR(said["shout"] / double(rounds), 0.30, 0.03);
    EXPECT_NEAR(said["hello"] / double(rounds), 0.35, 0.03);
    EXPECT_NEAR(said["bye"] / double(rounds), 0.35, 0.03);
    EXPECT_EQ(said.count("talk"), 0u);
    // Scaled: 0.6 and 0.6 are halves.
    said.clear();
    for (int i = 0; i < rounds; ++i)
        ++said[voices->SelectSample(soldier, 1, &speaker, nullptr)->name.c_str()];
    EXPECT_NEAR(said["shout"] / double(rounds), 0.5, 0.03);
    // A typed sample is said only while its type is allowed.
    EXPECT_NE(voices->SelectSample(soldier, 2, &speaker, nullptr), nullptr);
    voices->SetSampleTypeMask(~(1u << 2));
    EXPECT_EQ(voices->SelectSample(soldier, 2, &speaker, nullptr), nullptr);
}

TEST_F(Voices, ConferenceTextsNameTheirSampleVariantsAndChannel)
{
    struct Case {
        const char* text;
        bool known;
        const char* name;
        int32_t flags;
        int32_t variants;
        int32_t channel;
    };
    const Case cases[] = {
        {"~3>talk:2", true, "talk", 3, 3, 2},
        {">hello", true, "hello", 2, 3, VOICE_ANY},
        {"bye:1", true, "bye", 0, 3, 1},
        {"~2", true, "", 1, 2, VOICE_ANY},
        {"nothing", false, "", 0, 2, VOICE_ANY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(voices->SetConferenceSample(c.text), c.known);
        EXPECT_STREQ(voices->GetConferenceName().c_str(), c.name);
        EXPECT_EQ(voices->GetConferenceFlags(), c.flags);
        EXPECT_EQ(voices->GetConferenceVariantCount(), c.variants);
        EXPECT_EQ(voices->GetConferenceChannel(), c.channel);
    }
    EXPECT_FALSE(voices->SetConferenceSample(""));
}

TEST(VoiceVariants, AVariantNeedsChannelsAndVariants)
{
    SeedRandom(3);
    struct Case {
        int32_t voiceNumber, variants, channels;
        uint8_t low, high;  // the variant lies in [low, high], step channels
    };
    const Case cases[] = {
        {5, 8, 4, 1, 5},       // 5 mod 4 = 1, k of 8 div 4 = 2: 1 or 5
        {6, 3, 4, 2, 2},       // fewer variants than channels: k is 0
        {7, 4, 1, 0, 3},
        {5, 8, 0, 255, 255},   // no channels: no variant (not a division by 0)
        {5, 8, 255, 255, 255}, // "NumChannels" not given
        {5, 0, 4, 255, 255},   // a sound without variants
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        for (int i = 0; i < 50; ++i) {
            const uint8_t variant = RandomVoiceVariant(c.voiceNumber, c.variants, c.channels);
            EXPECT_GE(variant, c.low);
            EXPECT_LE(variant, c.high);
            if (c.channels > 0 && c.channels < 255 && c.variants > 0) {
                EXPECT_EQ(variant % c.channels, c.voiceNumber % c.channels);
            }
        }
    }
}

TEST_F(Voices, NothingIsSaidWithoutVoicesOrToAFarPlayer)
{
    const VoiceTemplate* soldier = Load(R"(sounds {
        VoiceMap { ID "Alarm" { } }
        Template "Soldier" { Voice "Alarm" { Sample "shout" { } } }
    })",
                                        "Soldier");
    ASSERT_NE(soldier, nullptr);
    VoiceBrain speaker;
    struct FarPlayer : AIPlayerModel {
        bool IsReady() const override { return true; }
        bool IsDisabled() const override { return false; }
        Vec3 GetPosition() const override { return {500.0f, 0.0f, 0.0f}; }
        void Update() override {}
    } player;
    manager->SetPlayerModel(&player);
    // A speaker 500 away from the player says nothing, unless forced; a
    // voice the template has not, or one outside the 64, never.
    EXPECT_EQ(voices->PlayVoice(soldier, 0, &speaker, false, nullptr), -1);
    EXPECT_EQ(voices->PlayVoice(soldier, 1, &speaker, true, nullptr), -1);
    EXPECT_EQ(voices->PlayVoice(soldier, 64, &speaker, true, nullptr), -1);
    EXPECT_EQ(voices->GetHistoryCount(0), 0);
}

// A brain with the "Soldier" voices speaks through the level's voice
// system: the line plays tagged as the brain's own, a second line within a
// second is refused unless forced, a stop silences it; texts name a voice
// by its name ("@") or a level sample ("%").
TEST_F(Voices, ABrainSpeaksThroughTheVoiceSystemAndOwnsItsLine)
{
    ASSERT_NE(Load(R"(sounds {
        VoiceMap { ID "Alarm" { } ID "Greeting" { } }
        Template "Soldier" {
            Voice "Alarm" { Sample "shout" { } }
            Voice "Greeting" { Sample "hello" { } }
        }
    })",
                   "Soldier"),
              nullptr);
    TaskTypeTable types;
    types.Init();
    g_opTaskTypeTable = &types;
    AISettings settings;
    settings.UseDefaultsForMissing();
    g_opAISettings = &settings;
    struct Standing : NPCCharacter {
        Vec3 GetPosition() const override { return {0.0f, 0.0f, 0.0f}; }
    } character;
    struct NearPlayer : AIPlayerModel {
        bool IsReady() const override { return true; }
        bool IsDisabled() const override { return false; }
        Vec3 GetPosition() const override { return {20.0f, 0.0f, 0.0f}; }
        void Update() override {}
    } player;
    manager->SetPlayerModel(&player);
    // The lines have a recording each (the bank's other descriptions have
    // none, so nothing of them is said).
    for (const char* name : {"shout", "hello"}) {
        SoundEffectDesc* desc = sounds->GetEffectDesc(sounds->FindSound(name, 3, -1));
        ASSERT_NE(desc, nullptr);
        desc->audio = name;
        desc->audioCount = 1;
    }
    CustomParams params;
    CustomParam& voice = params.Add();
    voice.type = CUSTOM_PARAM_STRING;
    voice.name = "AI_VoiceTemlate";
    voice.text = "Soldier";
    {
        NPCBrain brain(&character, nullptr, "speaker");
        ASSERT_TRUE(brain.Init(manager.get(), &params));
        ASSERT_NE(brain.Voice().GetTemplate(), nullptr);
        const int32_t line = brain.Voice().Play(0, nullptr, nullptr, false);
        ASSERT_NE(line, -1);
        EXPECT_EQ(brain.GetVoiceHandle(), line);
        EXPECT_EQ(brain.Voice().GetChannel(), 0);
        EXPECT_NE(brain.GetVoiceTag(), 0);
        EXPECT_TRUE(sounds->IsEffectPlaying(line, brain.GetVoiceTag()));
        EXPECT_TRUE(voices->IsActorVoicePlaying(&brain));
        // Within a second of the last line only a forced one is said.
        g_fAITime += 0.5f;
        EXPECT_EQ(brain.Voice().Handle("@Greeting"), -1);
        g_fAITime += 1.0f;
        const int32_t greeting = brain.Voice().Handle("@Greeting");
        EXPECT_NE(greeting, -1);
        EXPECT_EQ(brain.Voice().GetChannel(), 1);
        EXPECT_EQ(brain.Voice().Handle("@NoSuchVoice"), -1);
        const int32_t tag = brain.GetVoiceTag();
        EXPECT_TRUE(sounds->IsEffectPlaying(greeting, tag));
        // The debug pages: the speaker's own shows the sample it says, the
        // voices' page keeps the greeting in its history.
        const char* sample = nullptr;
        float volume = 0.0f, length = 0.0f;
        ASSERT_TRUE(voices->GetVoiceInfo(&brain, &sample, &volume, &length));
        DebugOverlay overlay;
        brain.Report().DrawDebugInfo(overlay);
        voices->DebugDump(overlay);
        bool said = false, remembered = false;
        for (const DebugLine& l : overlay.GetLines()) {
            said = said || (l.group == "speaker" && l.text.rfind(std::string("sfx: ") + sample + " volume: ", 0) == 0);
            remembered = remembered || (l.group == "SoundSystem: Voice[Greeting]" &&
                                        l.text.rfind(std::string("histiry: sample[") + sample, 0) == 0 &&
                                        l.text.find("actor[speaker]") != std::string::npos);
        }
        EXPECT_TRUE(said);
        EXPECT_TRUE(remembered);
        brain.Voice().Stop();
        EXPECT_EQ(brain.GetVoiceHandle(), -1);
        EXPECT_FALSE(sounds->IsEffectPlaying(greeting, tag));
        EXPECT_FALSE(voices->IsActorVoicePlaying(&brain));
        EXPECT_FALSE(voices->GetVoiceInfo(&brain, &sample, &volume, &length));
        // A level sample the sound bank lacks is not said.
        g_fAITime += 1.5f;
        EXPECT_EQ(brain.Voice().Handle("%nothing_of_the_kind"), -1);
    }
    manager->SetPlayerModel(nullptr);
    g_opAISettings = nullptr;
    g_opTaskTypeTable = nullptr;
}

}  // namespace
