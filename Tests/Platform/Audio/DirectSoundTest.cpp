/*
 * Drives the DirectSound layer through a loopback mixer, where time advances by the frames
 * rendered and not by a clock. The fixture opens the device and its listener; the tests fill
 * buffers, play them, pull frames and judge the result by loudness, cursor, status or signalled
 * events. After a change of position or volume some frames are rendered and thrown away, since the
 * mixer ramps its gains. The streaming test keeps its whole mix and fits it to the source by delay
 * and gain.
 */
#include "Platform/Audio/DirectSound.h"

#include "Platform/Os/Thread.h"

#include "AllocationWatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace Vask;

constexpr int RATE = 44100;

TEST(MillibelGain, MapsTheDecibelScale)
{
    // The gain is 10^(millibels / 2000): -600 gives 10^-0.3 = 0.5012. At -10000 the formula would
    // give 0.00001, which the tolerance of 0.0001 does not tell from 0.
    struct Case {
        int32_t millibels;
        float gain;
    } cases[] = {{0, 1.0f}, {-2000, 0.1f}, {-600, 0.5012f}, {-6000, 0.001f}, {-10000, 0.0f}, {-20000, 0.0f}};
    for (const Case& c : cases)
        EXPECT_NEAR(MillibelsToGain(c.millibels), c.gain, 1e-4f) << c.millibels;
}

TEST(AudioDevice, NamedDeviceThatDoesNotExistIsRefused)
{
    DirectSound8* device = nullptr;
    EXPECT_EQ(DirectSoundCreate8("no such sound device", &device), DSERR_NODRIVER);
    EXPECT_EQ(device, nullptr);
}

// A device on the loopback mixer: time moves only when the test renders.
class LoopbackDevice : public ::testing::Test {
protected:
    // The listener comes from a primary buffer made with DSBCAPS_CTRL3D. The buffer's reference is
    // dropped at once, so the listener must stay usable without it.
    void SetUp() override
    {
        ASSERT_TRUE(UseLoopbackAudio(RATE));
        ASSERT_EQ(DirectSoundCreate8(nullptr, &m_pDevice), DS_OK);
        DSBufferDesc primary;
        primary.flags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
        DirectSoundBuffer8* buffer = nullptr;
        ASSERT_EQ(m_pDevice->CreateSoundBuffer(primary, &buffer), DS_OK);
        m_pListener = buffer->Get3DListener();
        buffer->Release();
        ASSERT_NE(m_pListener, nullptr);
    }

    // GoogleTest runs this even when an ASSERT in SetUp failed, so either pointer may still be
    // null. Loopback is switched off last, after the device has been released.
    void TearDown() override
    {
        if (m_pListener)
            m_pListener->Release();
        if (m_pDevice)
            m_pDevice->Release();
        UseLoopbackAudio(0);
    }

    // A static buffer of 16-bit mono PCM.
    DirectSoundBuffer8* MakeBuffer(const std::vector<int16_t>& samples, uint32_t flags)
    {
        WaveFormat format{WAVE_FORMAT_PCM, 1, RATE, RATE * 2, 2, 16, 0};
        DSBufferDesc desc;
        desc.flags = flags;
        desc.bufferBytes = static_cast<uint32_t>(samples.size() * 2);
        desc.format = &format;
        DirectSoundBuffer8* buffer = nullptr;
        EXPECT_EQ(m_pDevice->CreateSoundBuffer(desc, &buffer), DS_OK);
        void* p1;
        void* p2;
        uint32_t n1, n2;
        // A lock of the whole buffer from offset 0 does not wrap, so the first region takes all
        // the samples and the second needs no copy. The caller owns the returned buffer and must
        // release it.
        EXPECT_EQ(buffer->Lock(0, desc.bufferBytes, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
        std::memcpy(p1, samples.data(), n1);
        EXPECT_EQ(buffer->Unlock(p1, n1, p2, n2), DS_OK);
        return buffer;
    }

    // Root mean square of the left channel over the next frames.
    float RenderRms(int frames)
    {
        // The mix is interleaved stereo, two floats a frame, with the left channel at the even
        // indices. Rendering also moves time on, so callers use this just to let frames pass.
        std::vector<float> mix(static_cast<size_t>(frames) * 2);
        EXPECT_TRUE(m_pDevice->RenderLoopback(mix.data(), frames));
        double sum = 0.0;
        for (int i = 0; i < frames; ++i)
            sum += static_cast<double>(mix[2 * i]) * mix[2 * i];
        return static_cast<float>(std::sqrt(sum / frames));
    }

    DirectSound8* m_pDevice = nullptr;
    DirectSound3DListener* m_pListener = nullptr;
};

// A sine of 441 Hz at 44100 frames a second repeats every 100 frames, so a buffer of RATE frames
// holds 441 whole periods and loops without a click.
std::vector<int16_t> Tone(int frames)
{
    std::vector<int16_t> samples(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        samples[i] = static_cast<int16_t>(12000.0 * std::sin(2.0 * 3.14159265358979 * 441.0 * i / RATE));
    return samples;
}

TEST_F(LoopbackDevice, PositionalGainFallsWithDistance)
{
    DirectSoundBuffer8* buffer =
        MakeBuffer(Tone(RATE), DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME | DSBCAPS_MUTE3DATMAXDISTANCE);
    DirectSound3DBuffer* b3d = buffer->Get3DBuffer();
    ASSERT_NE(b3d, nullptr);
    DS3DBufferParams params;
    // The first position lies at the minimum distance, where nothing is attenuated yet, so its
    // loudness serves as the reference for the ratios below.
    params.minDistance = 1.0f;
    params.maxDistance = 50.0f;
    params.position = Vec3{0.0f, 0.0f, 1.0f};
    ASSERT_EQ(b3d->SetAllParameters(params, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    RenderRms(2048);  // settle the mixer's gain ramps
    const float near = RenderRms(4410);
    ASSERT_GT(near, 0.01f);

    // Deferred settings wait for the commit.
    b3d->SetPosition(Vec3{0.0f, 0.0f, 4.0f}, DS3D_DEFERRED);
    RenderRms(2048);
    EXPECT_NEAR(RenderRms(4410) / near, 1.0f, 0.02f);
    m_pListener->CommitDeferredSettings();
    RenderRms(2048);
    // Inverse distance from the minimum distance: 1/4 at four times as far.
    EXPECT_NEAR(RenderRms(4410) / near, 0.25f, 0.02f);

    // Beyond the maximum distance the buffer is muted.
    b3d->SetPosition(Vec3{0.0f, 0.0f, 60.0f}, DS3D_IMMEDIATE);
    RenderRms(2048);
    // 60 is past the maximum of 50. Without DSBCAPS_MUTE3DATMAXDISTANCE the gain would stop
    // falling at 1/50 = 0.02, which this limit of 0.001 would catch.
    EXPECT_LT(RenderRms(4410), near * 0.001f);

    // The volume in millibels scales the mix: -600 mB is half the amplitude.
    b3d->SetPosition(Vec3{0.0f, 0.0f, 1.0f}, DS3D_IMMEDIATE);
    ASSERT_EQ(buffer->SetVolume(-600), DS_OK);
    RenderRms(2048);
    EXPECT_NEAR(RenderRms(4410) / near, 0.501f, 0.02f);
    b3d->Release();
    buffer->Release();
}

TEST_F(LoopbackDevice, StaticBufferPlaysOnceAndKeepsItsPositionWhenStopped)
{
    DirectSoundBuffer8* buffer = MakeBuffer(Tone(RATE / 10), DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY);
    uint32_t status = 0;
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    // Half of the 4410 frames: the cursor should stand near 2205 * 2 = 4410 bytes, give or take
    // 2048 bytes for the mixer reading ahead.
    RenderRms(RATE / 20);
    buffer->GetStatus(status);
    EXPECT_TRUE(status & DSBSTATUS_PLAYING);
    ASSERT_EQ(buffer->Stop(), DS_OK);
    uint32_t cursor = 0;
    buffer->GetCurrentPosition(&cursor, nullptr);
    EXPECT_NEAR(static_cast<double>(cursor), RATE / 20 * 2, 2048);
    RenderRms(RATE / 10);
    uint32_t still = 0;
    buffer->GetCurrentPosition(&still, nullptr);
    EXPECT_EQ(still, cursor);
    // Play goes on from the kept position. Some 2205 frames are left, so 4410 more run past the
    // end, and a buffer that does not loop then stops by itself.
    buffer->Play(0, 0, 0);
    RenderRms(RATE / 10);
    buffer->GetStatus(status);
    EXPECT_FALSE(status & DSBSTATUS_PLAYING);

    // Frequency control and its limits.
    EXPECT_EQ(buffer->SetFrequency(22050), DS_OK);
    uint32_t hertz = 0;
    buffer->GetFrequency(hertz);
    EXPECT_EQ(hertz, 22050u);
    EXPECT_EQ(buffer->SetFrequency(50), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->SetPan(100), DSERR_CONTROLUNAVAIL);
    buffer->Release();
}

TEST_F(LoopbackDevice, DuplicatesShareTheSoundData)
{
    DirectSoundBuffer8* original = MakeBuffer(Tone(RATE), DSBCAPS_CTRLVOLUME);
    DirectSoundBuffer8* copy = nullptr;
    ASSERT_EQ(m_pDevice->DuplicateSoundBuffer(original, &copy), DS_OK);
    original->Release();  // the copy keeps the data
    ASSERT_EQ(copy->Play(0, 0, 0), DS_OK);
    RenderRms(1024);
    EXPECT_GT(RenderRms(4410), 0.05f);
    copy->Release();
}

TEST_F(LoopbackDevice, NotificationsFireAsTheCursorPassesThem)
{
    constexpr uint32_t SEGMENT = 4410 * 2;  // 0.1 s of 16-bit mono
    WaveFormat format{WAVE_FORMAT_PCM, 1, RATE, RATE * 2, 2, 16, 0};
    DSBufferDesc desc;
    desc.flags = DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2;
    desc.bufferBytes = SEGMENT * 4;
    desc.format = &format;
    DirectSoundBuffer8* ring = nullptr;
    ASSERT_EQ(m_pDevice->CreateSoundBuffer(desc, &ring), DS_OK);
    Os::Event events[4];
    DSNotifyPosition positions[4];
    // Each position is the last byte of a segment: 8819, 17639, 26459 and 35279.
    for (int k = 0; k < 4; ++k)
        positions[k] = {static_cast<uint32_t>(k + 1) * SEGMENT - 1, &events[k]};
    DirectSoundNotify* notify = ring->GetNotify();
    ASSERT_NE(notify, nullptr);
    ASSERT_EQ(notify->SetNotificationPositions(4, positions), DS_OK);
    notify->Release();
    ASSERT_EQ(ring->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // Six segments: the ring wraps once; each event comes as its position is passed.
    int rendered = 0;
    for (int k = 0; k < 6; ++k) {
        // Stops 32 frames short of the boundary, then crosses it with 64 more. For k = 0 that is
        // 4378 frames and then 64, which leaves 4442 rendered; for k = 1 it is 8820 - 32 - 4442 =
        // 4346 and 64 again.
        const int boundary = (k + 1) * 4410;
        RenderRms(boundary - 32 - rendered);
        m_pDevice->PollNotifications();
        // At k = 4 this is event 0 for the second time, so the successful Wait at k = 0 must have
        // consumed its signal.
        EXPECT_FALSE(events[k % 4].Wait(0)) << k;
        RenderRms(64);
        rendered = boundary + 32;
        m_pDevice->PollNotifications();
        EXPECT_TRUE(events[k % 4].Wait(0)) << k;
        uint32_t cursor = 0;
        ring->GetCurrentPosition(&cursor, nullptr);
        // The cursor is already in the next segment; after k = 3 it has wrapped to segment 0.
        EXPECT_EQ(cursor / SEGMENT, static_cast<uint32_t>(k + 1) % 4) << k;
    }
    ring->Stop();
    uint32_t status = 0;
    ring->GetStatus(status);
    EXPECT_FALSE(status & DSBSTATUS_PLAYING);
    ring->SimulateLoss();
    ring->GetStatus(status);
    EXPECT_TRUE(status & DSBSTATUS_BUFFERLOST);
    EXPECT_EQ(ring->Play(0, 0, DSBPLAY_LOOPING), DSERR_BUFFERLOST);
    EXPECT_EQ(ring->Restore(), DS_OK);
    ring->Release();
}

// The stream's own data: a tone whose loudness steps with each segment, so a
// segment played twice, skipped or out of turn shows in the mix.
int16_t StreamSample(int64_t frame, int segmentFrames)
{
    // The amplitude runs from 1500 to 10500 and repeats every seven segments. The ring holds four,
    // so a slot left with its old data is four segments behind and differs in loudness.
    const int64_t segment = frame / segmentFrames;
    const double amplitude = 1500.0 * static_cast<double>(1 + segment % 7);
    return static_cast<int16_t>(amplitude * std::sin(2.0 * 3.14159265358979 * 441.0 * static_cast<double>(frame) / RATE));
}

TEST_F(LoopbackDevice, AStreamedRingPlaysItsDataInTurnAndAllocatesNothingOnceRunning)
{
    // As the sound streams feed a ring: four segments, a notification at the
    // end of each, the passed segment refilled with the stream's next one.
    constexpr int SEGMENT_FRAMES = 2205;
    constexpr uint32_t SEGMENT = SEGMENT_FRAMES * 2;
    constexpr int SEGMENTS = 4;
    constexpr int STREAMED = 240;  // 12 s
    constexpr int CHUNK = 441;     // the mixer's step between polls
    WaveFormat format{WAVE_FORMAT_PCM, 1, RATE, RATE * 2, 2, 16, 0};
    DSBufferDesc desc;
    desc.flags = DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2;
    desc.bufferBytes = SEGMENT * SEGMENTS;
    desc.format = &format;
    DirectSoundBuffer8* ring = nullptr;
    ASSERT_EQ(m_pDevice->CreateSoundBuffer(desc, &ring), DS_OK);
    Os::Event events[SEGMENTS];
    DSNotifyPosition positions[SEGMENTS];
    for (int k = 0; k < SEGMENTS; ++k)
        positions[k] = {static_cast<uint32_t>(k + 1) * SEGMENT - 1, &events[k]};
    DirectSoundNotify* notify = ring->GetNotify();
    ASSERT_NE(notify, nullptr);
    ASSERT_EQ(notify->SetNotificationPositions(SEGMENTS, positions), DS_OK);
    notify->Release();

    int inSlot[SEGMENTS];  // the stream's segment each slot holds
    // Writes one segment of the stream into one slot. Samples are computed from the absolute frame
    // number, so the sine runs on across segment borders. A lock on a segment boundary does not
    // wrap, which the check of n1 confirms. An ASSERT in here leaves the lambda, not the test.
    auto fill = [&](int slot, int segment) {
        inSlot[slot] = segment;
        void* p1;
        void* p2;
        uint32_t n1, n2;
        ASSERT_EQ(ring->Lock(static_cast<uint32_t>(slot) * SEGMENT, SEGMENT, &p1, &n1, &p2, &n2, 0), DS_OK);
        ASSERT_EQ(n1, SEGMENT);
        auto* samples = static_cast<int16_t*>(p1);
        for (int i = 0; i < SEGMENT_FRAMES; ++i)
            samples[i] = StreamSample(static_cast<int64_t>(segment) * SEGMENT_FRAMES + i, SEGMENT_FRAMES);
        ASSERT_EQ(ring->Unlock(p1, n1, p2, n2), DS_OK);
    };
    for (int k = 0; k < SEGMENTS; ++k)
        fill(k, k);
    ASSERT_EQ(ring->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

    const int total = STREAMED * SEGMENT_FRAMES;
    std::vector<float> mix(static_cast<size_t>(total) * 2);
    size_t steadyAllocations = 0;
    {
        std::unique_ptr<AllocationWatch::Watch> counting;
        for (int done = 0; done < total; done += CHUNK) {
            if (!counting && done >= 2 * SEGMENTS * SEGMENT_FRAMES)  // after two laps of the ring
                counting = std::make_unique<AllocationWatch::Watch>();
            ASSERT_TRUE(m_pDevice->RenderLoopback(mix.data() + 2 * done, CHUNK));
            m_pDevice->PollNotifications();
            // A signal means that the slot has just been played. Its next content is four segments
            // further on, so slot 1 holds segments 1, 5, 9 and so on, while the other three slots
            // still hold data to play.
            for (int k = 0; k < SEGMENTS; ++k)
                if (events[k].Wait(0))
                    fill(k, inSlot[k] + SEGMENTS);
        }
        if (counting)
            steadyAllocations = counting->Allocations();
    }
    EXPECT_EQ(steadyAllocations, 0u);
    ring->Stop();
    ring->Release();

    // The mix is the stream's data, in turn, at one gain and a delay of a few
    // frames at most.
    auto source = [&](int frame) { return StreamSample(frame, SEGMENT_FRAMES) / 32768.0; };
    auto left = [&](int frame) { return static_cast<double>(mix[2 * static_cast<size_t>(frame)]); };
    const int from = 2 * SEGMENT_FRAMES;
    const int to = from + SEGMENT_FRAMES;
    int delay = 0;
    double gain = 0.0;
    double best = 1e30;
    // Tries each delay on one segment. For a given delay, cross / energy is the least-squares
    // gain, and the pair with the smallest squared error wins. The tone alone would fit again 100
    // frames later, but the loudness step at the segment's end spoils that match.
    for (int d = 0; d < 256; ++d) {
        double cross = 0.0, energy = 0.0;
        for (int i = from; i < to; ++i) {
            cross += left(i + d) * source(i);
            energy += source(i) * source(i);
        }
        const double g = cross / energy;
        double error = 0.0;
        for (int i = from; i < to; ++i)
            error += (left(i + d) - g * source(i)) * (left(i + d) - g * source(i));
        if (error < best) {
            best = error;
            delay = d;
            gain = g;
        }
    }
    // Silence would fit perfectly with a gain of 0 and pass the comparison below.
    ASSERT_GT(gain, 0.3);
    double worst = 0.0;
    int worstFrame = 0;
    // Compares all later frames with the fitted delay and gain. A wrong segment is off by at least
    // 1500 / 32768 = 0.046 in amplitude, times a gain above 0.3, so by more than 0.013 at its
    // peaks.
    for (int i = from; i + delay < total; ++i) {
        const double error = std::fabs(left(i + delay) - gain * source(i));
        if (error > worst) {
            worst = error;
            worstFrame = i;
        }
    }
    EXPECT_LT(worst, 1e-3) << "at frame " << worstFrame << " (segment " << worstFrame / SEGMENT_FRAMES
                           << "), delay " << delay << ", gain " << gain;
    // Depends on the order of the samples and wraps in unsigned arithmetic. It is printed for
    // comparing runs and not checked.
    uint64_t checksum = 0;
    for (int i = 0; i < total; ++i)
        checksum = checksum * 1000003u + static_cast<uint64_t>(static_cast<int64_t>(std::lround(left(i) * 1e6)));
    std::printf("streamed %d frames: delay %d, gain %.6f, largest difference %.3g, checksum %016llx\n", total,
                delay, gain, worst, static_cast<unsigned long long>(checksum));
}

}  // namespace
