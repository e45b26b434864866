/*
 * Checks the sound server against a loopback device, where the tests control the rendering, and
 * against the default device. The server opens the device in Initialize, creates and lists sounds,
 * and sends listener settings when Commit is called. Two conversions underlie the volume checks: a
 * percent setting becomes a loudness from 0 to 1, and a loudness becomes the millibels a buffer
 * takes. Sounds made by CreateSound go back through ReleaseSound, which takes one off the list
 * when no extra reference holds it.
 */
#include "Sound/SoundServer.h"

#include "SoundTestSupport.h"

namespace {

using namespace Vask;
using VaskTest::SoundFiles;

TEST(SoundLoudness, LinearValuesInMillibels)
{
    struct Case {
        float x;
        // Above zero the values follow (x - 1) * 5000 with the fraction cut off, so 0.0001 gives
        // -4999. Zero and below jump to -10000, full silence, instead of -5000.
        int32_t millibels;
    } cases[] = {{1.0f, 0}, {0.5f, -2500}, {0.849f, -755}, {0.0f, -10000}, {-0.5f, -10000}, {0.0001f, -4999}};
    for (const Case& c : cases)
        EXPECT_EQ(LoudnessToMillibels(c.x), c.millibels) << c.x;
}

TEST(SoundLoudness, PercentOfFullVolume)
{
    struct Case {
        float x;
        // Loudness is 0.5 * log10(100 * x) held between 0 and 1: 0.1 gives 0.5 * log10(10) = 0.5,
        // and 0.01 already gives silence. Zero and negative input, which have no logarithm, give 0
        // as well.
        float loudness;
    } cases[] = {{1.0f, 1.0f}, {2.0f, 1.0f}, {0.5f, 0.8495f}, {0.1f, 0.5f}, {0.01f, 0.0f}, {0.0f, 0.0f}, {-1.0f, 0.0f}};
    for (const Case& c : cases)
        EXPECT_NEAR(PercentToLoudness(c.x), c.loudness, 1e-4f) << c.x;
}

class SoundServerTest : public SoundFiles {
protected:
    void SetUp() override
    {
        // Loopback has to be chosen before Initialize opens the device, and TearDown goes the
        // other way: the server shuts down first.
        ASSERT_TRUE(UseLoopbackAudio(VaskTest::LOOPBACK_RATE));
        m_Server.Set3DAlgorithm(2);
        ASSERT_TRUE(m_Server.Initialize(nullptr, 44100, 255, -1, 0));
    }
    void TearDown() override
    {
        m_Server.Shutdown();
        UseLoopbackAudio(0);
    }

    SoundServer m_Server;
};

TEST_F(SoundServerTest, SettingsOfTheDevice)
{
    EXPECT_EQ(m_Server.GetSavedSpeakerConfig(), -1);  // 255 leaves the speakers alone
    // 5 is not an accepted algorithm. It is ignored, also when repeated, and the 2 from SetUp
    // stays.
    m_Server.Set3DAlgorithm(5);
    m_Server.Set3DAlgorithm(5);
    EXPECT_EQ(m_Server.Get3DAlgorithm(), 2);
    m_Server.Set3DAlgorithm(0);
    EXPECT_EQ(m_Server.Get3DAlgorithm(), 0);

    SoundServer other;
    ASSERT_TRUE(other.Initialize(nullptr, 44100, 5, -1, 0));
    EXPECT_EQ(other.GetSavedSpeakerConfig(), 4);  // the stereo configuration it found
}

TEST_F(SoundServerTest, OnlyTheActiveListenerRecordIsSent)
{
    std::unique_ptr<ListenerRecord> active(m_Server.CreateListenerRecord());
    std::unique_ptr<ListenerRecord> idle(m_Server.CreateListenerRecord());
    ASSERT_TRUE(active && idle);
    m_Server.SetListenerRecord(active.get());
    EXPECT_TRUE(active->active);
    idle->params.position = Vec3{5.0f, 0.0f, 0.0f};
    // A record that is not the server's current one refuses to send its parameters.
    EXPECT_FALSE(idle->Apply(false));
    active->params.position = Vec3{1.0f, 2.0f, 3.0f};
    m_Server.SetDistanceFactor(0.1f);
    // Writing to params changes only the record; Commit passes the values on to the listener,
    // where they are read back below.
    m_Server.Commit();
    DS3DListenerParams sent;
    active->listener->GetAllParameters(sent);
    EXPECT_EQ(sent.position.x, 1.0f);
    EXPECT_EQ(sent.position.z, 3.0f);
    EXPECT_EQ(sent.distanceFactor, 0.1f);
    EXPECT_EQ(sent.rolloffFactor, 0.1f);
    EXPECT_EQ(sent.dopplerFactor, 1.0f);
    m_Server.SetListenerRecord(idle.get());
    EXPECT_FALSE(active->active);
    // The records are destroyed at the end of this body, before TearDown shuts the server down, so
    // the server must let go of them first.
    m_Server.SetListenerRecord(nullptr);
}

TEST_F(SoundServerTest, BufferLoadsAndItsLimits)
{
    // One byte is one frame here, and 128 is silence in unsigned 8-bit sound.
    auto eightBit = [&](size_t bytes) { return Tools::MakeWaveFile(std::vector<uint8_t>(bytes, 128), 8000, 1, 8); };
    struct Case {
        size_t bytes;
        uint32_t flags;
        bool loads;
    } cases[] = {{3, SOUND_BUFFER_VOLUME, false},
                 {4, SOUND_BUFFER_VOLUME, true},
                 {149, SOUND_BUFFER_FX, false},
                 {150, SOUND_BUFFER_FX, true}};
    for (const Case& c : cases) {
        SoundBuffer buffer;
        buffer.Bind(&m_Server);
        EXPECT_EQ(buffer.Load(Put("size.wav", eightBit(c.bytes)).c_str(), c.flags), c.loads) << c.bytes;
    }
    SoundBuffer missing;
    missing.Bind(&m_Server);
    EXPECT_FALSE(missing.Load("missing.wav", 0));
}

TEST_F(SoundServerTest, VolumeAndPlayPosition)
{
    const std::string name = Put("second.wav", VaskTest::ToneWave(1.0f));
    SoundBuffer* sound = m_Server.CreateSound(name.c_str(), SOUND_BUFFER_VOLUME);
    ASSERT_NE(sound, nullptr);
    EXPECT_FLOAT_EQ(sound->GetDuration(), 1.0f);
    // Starts at a value no volume can have, since full volume is 0, so a GetVolume that wrote
    // nothing would be noticed.
    int32_t millibels = 1;
    for (float x : {0.0f, -3.0f}) {
        ASSERT_TRUE(sound->SetVolume(x));
        sound->GetBuffer()->GetVolume(millibels);
        EXPECT_EQ(millibels, -10000);
    }
    ASSERT_TRUE(sound->SetVolume(0.5f));
    sound->GetBuffer()->GetVolume(millibels);
    EXPECT_EQ(millibels, -2500);
    EXPECT_FLOAT_EQ(sound->GetVolume(), 0.5f);

    // 2.5 s on a 1-second sound is 0.5 s.
    ASSERT_TRUE(sound->SetPlayPosition(2.5f));
    // The position set while stopped must survive the start of the play.
    ASSERT_TRUE(sound->Play(false));
    EXPECT_NEAR(sound->GetPlayPosition(), 0.5f, 0.01f);
    sound->Stop();

    SoundBuffer* quiet = m_Server.CreateSound(Put("quiet.wav", VaskTest::ToneWave(0.1f)).c_str(), 0);
    ASSERT_NE(quiet, nullptr);
    EXPECT_FALSE(quiet->SetVolume(0.2f));  // no volume control
    // The refused call must not leave its value behind: the base volume is still 1.
    EXPECT_FLOAT_EQ(quiet->GetBaseVolume(), 1.0f);
    m_Server.ReleaseSound(quiet);
    m_Server.ReleaseSound(sound);
    EXPECT_EQ(m_Server.FirstSound(), nullptr);
}

TEST_F(SoundServerTest, SoundsOfOneNameShareTheirDataExceptFxBuffers)
{
    const std::string name = Put("shared.wav", VaskTest::ToneWave(0.5f));
    SoundBuffer* first = m_Server.CreateSound(name.c_str(), SOUND_BUFFER_VOLUME);
    // Stands for a second holder of the sound: the first ReleaseSound takes this away and the
    // second one removes the sound.
    first->m_iExtraRefs = 1;
    SoundBuffer* second = m_Server.CreateSound("SHARED.WAV", SOUND_BUFFER_VOLUME);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->GetBuffer(), second->GetBuffer());
    EXPECT_STREQ(second->GetName().c_str(), name.c_str());  // the duplicate copies the name

    SoundBuffer* fx = m_Server.CreateSound(Put("fx.wav", VaskTest::ToneWave(0.5f)).c_str(), SOUND_BUFFER_FX);
    ASSERT_NE(fx, nullptr);
    // A buffer with effects cannot be duplicated, so the second CreateSound below has to read the
    // file again and still succeed.
    EXPECT_EQ(fx->Duplicate(), nullptr);
    SoundBuffer* fxAgain = m_Server.CreateSound("fx.wav", SOUND_BUFFER_FX);
    ASSERT_NE(fxAgain, nullptr);  // loaded once more

    m_Server.ReleaseSound(first);  // drops its extra reference only
    EXPECT_EQ(m_Server.FirstSound(), first);
    for (SoundBuffer* s : {first, second, fx, fxAgain})
        m_Server.ReleaseSound(s);
}

// Has no server of its own, so each test chooses the device before Initialize opens it.
class SoundServerDevice : public SoundFiles {};

TEST_F(SoundServerDevice, TheDefaultDevicePlaysByItself)
{
    // The output device OpenAL finds (its null device in the test runs).
    SoundServer server;
    ASSERT_TRUE(server.Initialize(nullptr, 44100, 255, -1, 0));
    SoundBuffer* sound = server.CreateSound(Put("tone.wav", VaskTest::ToneWave(0.2f)).c_str(), SOUND_BUFFER_VOLUME);
    ASSERT_NE(sound, nullptr);
    ASSERT_TRUE(sound->Play(false));
    EXPECT_TRUE(sound->IsPlaying());
    // Only a loopback device is rendered by hand; this one plays on its own clock and refuses.
    EXPECT_FALSE(server.GetDevice()->RenderLoopback(nullptr, 1));
    server.ReleaseSound(sound);
}

TEST_F(SoundServerDevice, NoDeviceFailsWithTheCode)
{
    VaskTest::LogCapture log;
    SetDefaultAudioDevice("no such sound device");
    SoundServer server;
    EXPECT_FALSE(server.Initialize(nullptr, 44100, 255, -1, 0));
    // Restored before the checks, so a failing one cannot leave the missing device set for later
    // tests.
    SetDefaultAudioDevice(nullptr);
    EXPECT_TRUE(log.Contains("Failed to create sound device, code(0x88780078)"));
    EXPECT_EQ(server.GetDevice(), nullptr);
    // A server whose Initialize failed can still be called: it has no device and creates no
    // sounds.
    EXPECT_EQ(server.CreateSound("any.wav", 0), nullptr);
}

}  // namespace
