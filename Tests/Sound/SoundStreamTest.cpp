#include "Sound/SoundStream.h"

#include "Sound/SoundDecoder.h"
#include "Sound/SoundServer.h"
#include "SoundTestSupport.h"

#include "Base/Log.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

using namespace Vask;
using VaskTest::LOOPBACK_RATE;
using VaskTest::SoundFiles;

constexpr int BLOCK_FRAMES = 4410;  // 0.1 s
constexpr int BLOCKS = 18;
constexpr int LEVEL = 1500;

// Mono 16-bit at the loopback rate: block k holds the constant (k + 1) * LEVEL,
// so the mix tells which block sounds.
std::string LevelsWave()
{
    std::vector<uint8_t> pcm;
    for (int k = 0; k < BLOCKS; ++k) {
        const auto v = static_cast<int16_t>((k + 1) * LEVEL);
        for (int i = 0; i < BLOCK_FRAMES; ++i) {
            pcm.push_back(static_cast<uint8_t>(v & 0xFF));
            pcm.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        }
    }
    return Tools::MakeWaveFile(pcm, LOOPBACK_RATE, 1, 16);
}

struct LevelRun {
    int level;
    int frames;
};

class SoundStreamTest : public SoundFiles {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(UseLoopbackAudio(LOOPBACK_RATE));
        ASSERT_TRUE(m_Server.Initialize(nullptr, 44100, 255, -1, 0));
    }
    void TearDown() override
    {
        m_Server.Shutdown();
        UseLoopbackAudio(0);
    }

    // Renders about as fast as a sound card would, while the stream thread
    // refills, and gives the runs of block levels heard (0 for silence).
    std::vector<LevelRun> Listen(float seconds)
    {
        constexpr int STEP = 441;
        std::vector<float> mix(STEP * 2);
        std::vector<float> left;
        const int steps = static_cast<int>(seconds * LOOPBACK_RATE / STEP);
        for (int s = 0; s < steps; ++s) {
            m_Server.GetDevice()->RenderLoopback(mix.data(), STEP);
            for (int i = 0; i < STEP; ++i)
                left.push_back(mix[2 * i]);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The unit level is the first block's, the loudest of the opening.
        float unit = 0.0f;
        for (float v : left)
            if (v > 1e-4f) {
                unit = v;
                break;
            }
        std::vector<LevelRun> runs;
        for (float v : left) {
            const int level = unit > 0.0f ? static_cast<int>(std::lround(v / unit)) : 0;
            if (runs.empty() || runs.back().level != level)
                runs.push_back({level, 0});
            ++runs.back().frames;
        }
        // Mixer gain ramps make a few frames of passing levels.
        std::vector<LevelRun> solid;
        for (const LevelRun& r : runs)
            if (r.frames > 64) {
                if (!solid.empty() && solid.back().level == r.level)
                    solid.back().frames += r.frames;
                else
                    solid.push_back(r);
            }
        return solid;
    }

    SoundServer m_Server;
};

TEST_F(SoundStreamTest, SegmentsOfAStereoFile)
{
    const std::string name = Put("Music/stereo.wav", VaskTest::ToneWave(0.5f, 44100, 2, 16));
    SoundStream* stream = m_Server.CreateStream(name.c_str(), 0);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->GetSegmentSize(), 33072u);
    EXPECT_EQ(stream->GetBufferSize(), 529152u);
    EXPECT_TRUE(SoundStream::IsThreadRunning());
    EXPECT_EQ(stream->Release(), 0);
    EXPECT_FALSE(SoundStream::IsThreadRunning());
    EXPECT_EQ(m_Server.FirstStream(), nullptr);
}

TEST_F(SoundStreamTest, MusicPlaysToItsEndWithNoSegmentLostOrRepeated)
{
    SoundStream* stream = m_Server.CreateStream(Put("levels.wav", LevelsWave()).c_str(), 0);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->Play(false, 0.0f));
    // It stops within a segment of its last byte (0.3 + 1.8 s); a count of
    // played bytes thrown off by the leading silence would stop it more than
    // a second later.
    const std::vector<LevelRun> runs = Listen(2.7f);
    EXPECT_FALSE(stream->IsPlaying());
    EXPECT_TRUE(stream->IsEndReached());
    // 0.3 s of leading silence, every block once and in order, then silence.
    ASSERT_EQ(runs.size(), static_cast<size_t>(BLOCKS + 2));
    EXPECT_EQ(runs.front().level, 0);
    EXPECT_NEAR(runs.front().frames, 0.3 * LOOPBACK_RATE, 200);
    for (int k = 0; k < BLOCKS; ++k) {
        EXPECT_EQ(runs[k + 1].level, k + 1);
        EXPECT_NEAR(runs[k + 1].frames, BLOCK_FRAMES, 100) << k;
    }
    EXPECT_EQ(runs.back().level, 0);
}

TEST_F(SoundStreamTest, LoopedMusicGoesOnFromTheStart)
{
    SoundStream* stream = m_Server.CreateStream(Put("levels.wav", LevelsWave()).c_str(), 0);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->Play(true, 0.0f));
    const std::vector<LevelRun> runs = Listen(0.3f + 1.5f * BLOCKS * 0.1f);
    EXPECT_TRUE(stream->IsPlaying());
    ASSERT_GE(runs.size(), static_cast<size_t>(BLOCKS + BLOCKS / 2));
    for (size_t i = 1; i + 1 < runs.size(); ++i) {
        EXPECT_EQ(runs[i].level, static_cast<int>((i - 1) % BLOCKS) + 1) << i;
        EXPECT_NEAR(runs[i].frames, BLOCK_FRAMES, 100) << i;
    }
    stream->Stop();
}

TEST_F(SoundStreamTest, StartsPausesAndResumes)
{
    const std::string name = Put("ten.wav", VaskTest::ToneWave(10.0f, 8000, 1, 8));
    SoundStream* stream = m_Server.CreateStream(name.c_str(), 0);
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(stream->Pause());  // not playing
    EXPECT_FALSE(stream->GetFlags() & SOUND_STREAM_PAUSED);
    EXPECT_FALSE(stream->Resume());
    EXPECT_FALSE(stream->Play(false, 12.5f));  // past the end of the file
    EXPECT_FALSE(stream->IsPlaying());

    ASSERT_TRUE(stream->Play(false, 2.0f));
    stream->SetVolume(0.5f, false);
    const int32_t played = stream->GetPlayedBytes();
    EXPECT_TRUE(stream->Play(true, 0.0f));  // already playing: nothing changes
    EXPECT_EQ(stream->GetPlayedBytes(), played);
    int32_t millibels = 0;
    stream->GetBuffer()->GetVolume(millibels);
    EXPECT_EQ(millibels, 0);

    ASSERT_TRUE(stream->Pause());
    EXPECT_TRUE(stream->GetFlags() & SOUND_STREAM_PAUSED);
    EXPECT_FALSE(stream->IsPlaying());
    ASSERT_TRUE(stream->Resume());
    EXPECT_TRUE(stream->IsPlaying());
    EXPECT_FALSE(stream->GetFlags() & SOUND_STREAM_PAUSED);

    // Stream volume: 0.5 * log10(100 * 0.1) = 0.5 loudness, -2500 mB.
    stream->SetVolume(1.0f, false);
    m_Server.SetStreamVolume(0.1f);
    stream->GetBuffer()->GetVolume(millibels);
    EXPECT_EQ(millibels, -2500);
    m_Server.SetStreamVolume(0.01f);
    stream->GetBuffer()->GetVolume(millibels);
    EXPECT_EQ(millibels, -10000);
    m_Server.ReleaseStream(stream);
}

TEST_F(SoundStreamTest, MarkersAndTheirKinds)
{
    SoundStream* stream = m_Server.CreateStream(Put("levels.wav", LevelsWave()).c_str(), 0);
    ASSERT_NE(stream, nullptr);
    auto callback = [](SoundStream*, uint32_t) {};
    stream->SetMarker(callback, 7, 0.5f, 1);
    stream->SetMarker(callback, 9, 0.25f, 3);  // no such kind
    uint32_t value = 0;
    float seconds = 0.0f;
    EXPECT_EQ(stream->GetMarker(1, &value, &seconds), +callback);
    EXPECT_EQ(value, 7u);
    EXPECT_FLOAT_EQ(seconds, 0.5f);
    EXPECT_EQ(stream->GetMarker(2, &value, &seconds), nullptr);
    EXPECT_FLOAT_EQ(seconds, -1.0f);
    stream->SetMarker(nullptr, 0, 0.5f, 1);
    stream->GetMarker(1, nullptr, &seconds);
    EXPECT_FLOAT_EQ(seconds, -1.0f);
    m_Server.ReleaseStream(stream);
}

TEST_F(SoundStreamTest, EmptyLoopedStreamEndsInSilence)
{
    const std::string name = Put("empty.wav", Tools::MakeWaveFile({}, LOOPBACK_RATE, 1, 16));
    SoundStream* stream = m_Server.CreateStream(name.c_str(), 0);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->Play(true, 0.0f));
    EXPECT_TRUE(stream->IsEndReached());
    const std::vector<LevelRun> runs = Listen(0.5f);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].level, 0);
}

TEST_F(SoundStreamTest, ClosingWhileTheThreadRefills)
{
    // Streams come and go while others play and are refilled.
    const std::string name = Put("levels.wav", LevelsWave());
    SoundStream* keep = m_Server.CreateStream(name.c_str(), 0);
    ASSERT_NE(keep, nullptr);
    ASSERT_TRUE(keep->Play(true, 0.0f));
    std::vector<float> mix(2 * 2205);
    for (int i = 0; i < 20; ++i) {
        SoundStream* stream = m_Server.CreateStream(name.c_str(), 0);
        ASSERT_NE(stream, nullptr);
        ASSERT_TRUE(stream->Play(true, 0.0f));
        EXPECT_EQ(SoundStream::GetRegisteredCount(), 2);
        m_Server.GetDevice()->RenderLoopback(mix.data(), 2205);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        m_Server.ReleaseStream(stream);
    }
    EXPECT_EQ(SoundStream::GetRegisteredCount(), 1);
    EXPECT_TRUE(SoundStream::IsThreadRunning());
    m_Server.ReleaseStream(keep);
    EXPECT_FALSE(SoundStream::IsThreadRunning());
    SoundStream* again = m_Server.CreateStream(name.c_str(), 0);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(SoundStream::IsThreadRunning());
}

// A fatal error ends the program while a stream plays: its exit stops the
// stream thread before the static destructors free the wait table and the
// events the thread waits on, and the program ends with the error's code
// (the thread left running either read the freed table or kept the exit
// waiting for it for ever; the alarm ends such a child).
TEST_F(SoundStreamTest, AFatalErrorWhileAStreamPlaysEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string name = Put("levels.wav", LevelsWave());
    EXPECT_EXIT(
        {
            alarm(20);
            SoundStream* stream = m_Server.CreateStream(name.c_str(), 0);
            if (!stream || !stream->Play(true, 0.0f) || !SoundStream::IsThreadRunning())
                std::exit(2);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            FatalError("the stream's game ends");
        },
        testing::ExitedWithCode(255), "the stream's game ends");
}

TEST_F(SoundStreamTest, PolledStreamsAreRefused)
{
    EXPECT_EQ(m_Server.CreateStream(Put("levels.wav", LevelsWave()).c_str(), SOUND_STREAM_POLLED), nullptr);
    EXPECT_EQ(m_Server.CreateStream("missing.ogg", 0), nullptr);
    EXPECT_FALSE(SoundStream::IsThreadRunning());
}

}  // namespace
