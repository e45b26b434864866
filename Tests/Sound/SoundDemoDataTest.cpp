// The demo sounds and banks the build lays out beside the program.
#include "Sound/SoundManager.h"
#include "Sound/SoundSystem.h"

#include "SoundTestSupport.h"

namespace {

using namespace Vask;

// Runs the sound system on the program's own data folder, with loopback audio instead of a real
// device. Teardown undoes the set-up in reverse: the sound system first, as it uses both the audio
// device and the file system.
class DemoData : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(VaskTest::StartBinVfs());
        ASSERT_TRUE(UseLoopbackAudio(VaskTest::LOOPBACK_RATE));
    }
    void TearDown() override
    {
        DestroySoundSystem();
        UseLoopbackAudio(0);
        VFS_Shutdown();
    }
};

TEST_F(DemoData, StartUpLoadsTheBaseBankAndEverySoundLoads)
{
    // Capturing starts before the system is created, so warnings from start-up and from the base
    // bank count as well.
    VaskTest::LogCapture log;
    SoundSettings settings;
    settings.soundVolume = 0.5f;
    SoundManager* manager = CreateSoundSystem(nullptr, settings);
    ASSERT_NE(manager->GetServer(), nullptr);
    // The volume setting is not passed on as it is: 0.5 becomes a master volume of 0.849.
    EXPECT_NEAR(manager->GetMasterVolume(), 0.849f, 0.001f);
    EXPECT_FLOAT_EQ(manager->GetServer()->GetStreamVolume(), 0.7f);
    // The base bank is already loaded at index 0, so the next bank loaded gets index 1.
    ASSERT_EQ(manager->FindBank(BASE_SOUND_BANK), 0);
    ASSERT_EQ(manager->LoadBank("Sounds\\levelsfx.vaskvs"), 1);
    EXPECT_NE(manager->FindSound("pistol_shot", 2, 0), SOUND_NO_ID);
    EXPECT_NE(manager->FindSound("footstep", 5, 0), SOUND_NO_ID);
    EXPECT_NE(manager->FindSound("body_fall", 5, 0), SOUND_NO_ID);

    int sounds = 0;
    for (int32_t b = 0; b < manager->GetBankCount(); ++b) {
        for (const auto& channel : manager->GetBank(b)->channels) {
            for (const auto& d : channel) {
                ASSERT_GE(d->audioCount, 1) << d->name.c_str();
                for (int32_t v = 0; v < d->audioCount; ++v) {
                    const char* audio = d->GetAudio(v);
                    // Entries that begin with '$' are pauses in a chain, not files, so there is
                    // nothing to load. What remains is counted once per variant, so a file named
                    // by two effects counts twice.
                    if (audio[0] == '$')
                        continue;
                    EXPECT_NE(manager->AcquireSound(audio, false, false, 5.0f, 1.0f, false), nullptr) << audio;
                    ++sounds;
                }
            }
        }
    }
    // With the guards' nine voice samples, the lock's five, the five of
    // melee, a body's fall and the vehicle's horn.
    EXPECT_EQ(sounds, 36);
    SoundStream* music = manager->GetServer()->CreateStream("Sounds\\Music\\theme.ogg", 0);
    ASSERT_NE(music, nullptr);
    EXPECT_TRUE(music->Play(true, 0.0f));
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

TEST_F(DemoData, SoundOffStillMakesAManager)
{
    // With algorithm -1 there is no server and no bank is loaded, yet the manager exists. Code
    // that asks it for the server has to expect null.
    SoundSettings settings;
    settings.algorithm = -1;
    SoundManager* manager = CreateSoundSystem(nullptr, settings);
    EXPECT_EQ(SoundManager::Get(), manager);
    EXPECT_EQ(manager->GetServer(), nullptr);
    EXPECT_EQ(manager->GetBankCount(), 0);
}

}  // namespace
