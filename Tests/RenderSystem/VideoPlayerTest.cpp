/*
 * Tests the video player, its texture renderer and its sound from small videos that the tests
 * write to a scratch folder themselves. The fixtures build on one another: one opens a window and
 * owns a player, and two more derive from it, one feeding a renderer hand-made samples and one
 * adding a loopback sound device. Frames and sound arrive on other threads, so the tests poll with
 * a time limit or hold a sample at a gate instead of assuming when something is ready. Results are
 * judged outside the player where possible, against FFmpeg's own decode, a computed tone or
 * texture pixels read back. Teardown runs from the player outward, before the window and device it
 * uses.
 */
#include "Platform/Audio/DirectSound.h"
#include "Platform/Video/DShow.h"
#include "RenderSystem/RenderTestSupport.h"
#include "RenderSystem/Texture.h"
#include "RenderSystem/VideoPlayer.h"
#include "VideoWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Vask::Tools::VideoDescription;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// vector, not an error.
std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The first frame of a file as FFmpeg itself decodes it: top-down rows of
// B, G, R bytes.
std::vector<uint8_t> DecodeFirstFrame(const std::string& path, int* width, int* height)
{
    std::vector<uint8_t> image;
    AVFormatContext* format = nullptr;
    // On a failed open the image is returned empty and width and height are left untouched, so a
    // caller should set them first and check them afterwards.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return image;
    avformat_find_stream_info(format, nullptr);
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
    avcodec_open2(codec, decoder, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool done = false;
    // A packet may belong to another stream or not complete a picture yet. Either way the loop
    // reads on until one frame has come out or the file ends.
    while (!done && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0 &&
            avcodec_receive_frame(codec, frame) >= 0) {
            *width = frame->width;
            *height = frame->height;
            // The rows are packed without padding, 64 pixels taking 192 bytes, so a pixel is found
            // at (y * width + x) * 3. Source and target sizes are equal, so the scaler only
            // converts the pixel format and blends no neighbouring pixels.
            const int pitch = frame->width * 3;
            image.resize(static_cast<size_t>(pitch) * frame->height);
            SwsContext* scaler =
                sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                               frame->height, AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
            uint8_t* out[1] = {image.data()};
            const int strides[1] = {pitch};
            sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, out, strides);
            sws_freeContext(scaler);
            done = true;
        }
        // Each successful read hands over a reference to the packet's data, which has to be
        // dropped before the packet is filled again, whether or not it was decoded.
        av_packet_unref(packet);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return image;
}

// Keeps the events in the order they came. The two vectors grow together, so values[i] is the
// argument that came with keys[i].
class RecordingListener : public Vask::EventListener {
public:
    void OnEvent(uint32_t key, intptr_t, intptr_t b) override
    {
        keys.push_back(key);
        values.push_back(b);
    }
    std::vector<uint32_t> keys;
    std::vector<intptr_t> values;
};

class Video : public RenderTest::RenderServerTest {
protected:
    void SetUp() override
    {
        RenderServerTest::SetUp();
        OpenWindowed();
    }
    void TearDown() override
    {
        // The player goes before the base fixture is torn down, so that it does not outlive the
        // window it was opened under. Deleting null is harmless, which covers tests that never
        // opened a video.
        delete player;
        RenderServerTest::TearDown();
    }

    // Writes the described video into the scratch folder and returns its path. Errors are reported
    // with EXPECT, so the test carries on and the path comes back even when writing failed.
    std::string Write(const char* name, const std::string& description)
    {
        VideoDescription d;
        std::string error;
        EXPECT_TRUE(Vask::Tools::ParseVideoDescription(description, d, error)) << error;
        const std::string path = scratch->File(name);
        EXPECT_TRUE(Vask::Tools::WriteVideo(d, path, error)) << error;
        return path;
    }

    // Replaces the fixture's player, so pointers from an earlier call are dead afterwards. A
    // failed open returns null but leaves the new, closed player in the member, which lets a test
    // go on asking it questions.
    Vask::VideoPlayer* Open(const std::string& path, bool withSound = false)
    {
        delete player;
        player = static_cast<Vask::VideoPlayer*>(Vask::CreateVideoPlayer());
        if (!player->Open(path.c_str(), withSound))
            return nullptr;
        return player;
    }

    // Waits (up to two seconds) for a frame and uploads it.
    bool UploadFrame()
    {
        for (int i = 0; i < 400; ++i) {
            // Only S_OK means that a new frame reached the texture. S_FALSE (nothing new) and
            // E_FAIL (nothing ready yet) both lead to another try, 400 times 5 ms at the most.
            if (player->GetRenderer()->Upload() == S_OK)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The texture's top-left video area as top-down A8R8G8B8 pixels.
    std::vector<uint32_t> TexturePixels()
    {
        std::vector<uint32_t> pixels;
        auto* texture = static_cast<Vask::Texture2D*>(player->GetTexture())->GetTexture();
        D3DLOCKED_RECT locked;
        if (FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
            return pixels;
        // The texture can be larger than the video, as when 640 becomes 1024, and its rows can be
        // padded. So each row starts at a multiple of the locked pitch, and only the video's width
        // is copied from it. A failed lock gives an empty vector, which the caller's size check
        // catches.
        for (int y = 0; y < player->GetHeight(); ++y) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch);
            pixels.insert(pixels.end(), row, row + player->GetWidth());
        }
        texture->UnlockRect(0);
        return pixels;
    }

    Vask::VideoPlayer* player = nullptr;
};

TEST(VideoTexture, SizeAndPitchOfTheSourceRows)
{
    struct Case {
        int size;
        bool powerOfTwo;
        int texture;
    };
    // With powers of two demanded, a size is rounded up and an exact power stays as it is, but 1
    // becomes 2, so the result has a lower bound. Without the demand 641 stays 641.
    for (const Case& c : {Case{640, true, 1024}, Case{480, true, 512}, Case{1, true, 2}, Case{512, true, 512},
                          Case{641, false, 641}}) {
        EXPECT_EQ(Vask::VideoTextureSize(c.size, c.powerOfTwo), c.texture) << c.size;
    }
    // Source rows hold three bytes a pixel, rounded up to a multiple of four: 641 pixels are 1923
    // bytes and become 1924, 640 pixels are 1920 and stay, 3 pixels are 9 and become 12.
    EXPECT_EQ(Vask::VideoSourcePitch(641), 1924);
    EXPECT_EQ(Vask::VideoSourcePitch(640), 1920);
    EXPECT_EQ(Vask::VideoSourcePitch(3), 12);
}

TEST_F(Video, FirstFrameMatchesFFmpegsOwnDecode)
{
    const std::string path = Write("pattern.avi", "size 64 48\nfps 10\nduration 0.4\nbars\nramp\nsquare 12 250 40 10\n");
    ASSERT_NE(Open(path), nullptr);
    EXPECT_EQ(player->GetWidth(), 64);
    EXPECT_EQ(player->GetHeight(), 48);
    EXPECT_FALSE(player->IsPlaying());
    player->Pause();  // a paused video shows its first frame
    ASSERT_TRUE(UploadFrame());

    int width = 0;
    int height = 0;
    const std::vector<uint8_t> reference = DecodeFirstFrame(path, &width, &height);
    ASSERT_EQ(width, 64);
    ASSERT_EQ(height, 48);
    const std::vector<uint32_t> pixels = TexturePixels();
    ASSERT_EQ(pixels.size(), 64u * 48u);
    // Mismatches are counted and checked once, so a wrong decode gives one failure with its extent
    // and not up to 3072 separate ones.
    int differing = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* bgr = &reference[(static_cast<size_t>(y) * width + x) * 3];
            const uint32_t expected = 0xFF000000u | bgr[2] << 16 | bgr[1] << 8 | bgr[0];
            differing += pixels[static_cast<size_t>(y) * width + x] != expected ? 1 : 0;
        }
    }
    EXPECT_EQ(differing, 0);
    // The top-left bar is white, the bottom row is the ramp's dark end.
    EXPECT_GT(pixels[2 * 64 + 2] & 0xFF, 200u);
    EXPECT_LT(pixels[47 * 64] & 0xFF, 40u);
}

TEST_F(Video, LuminanceOfWhiteAndBlackFrames)
{
    struct Case {
        const char* fill;
        float luminance;
    };
    // The raw codec keeps the fill colour exact, which the narrow tolerance needs. Pure red gives
    // 0.299, the usual luma weight of red, so the case would show swapped colour channels, which
    // white and black cannot.
    for (const Case& c : {Case{"255 255 255", 1.0f}, Case{"0 0 0", 0.0f}, Case{"255 0 0", 0.299f}}) {
        const std::string path = Write("flat.avi", std::string("size 16 8\nfps 10\nduration 0.2\ncodec raw\nfill ") + c.fill);
        ASSERT_NE(Open(path), nullptr) << c.fill;
        player->SetLuminance(1);
        player->Pause();
        ASSERT_TRUE(UploadFrame()) << c.fill;
        EXPECT_NEAR(player->GetLuminance(), c.luminance, 1e-5f) << c.fill;
    }
}

TEST_F(Video, PlaysToTheEndAndTellsItsListener)
{
    const std::string path = Write("short.avi", "size 16 8\nfps 25\nduration 0.2\ncodec raw\nfill 10 20 30\n");
    ASSERT_NE(Open(path), nullptr);
    RecordingListener listener;
    player->SetListener(&listener);
    // The video has five frames of 0.04 s, so the tolerance allows the reported length to be off
    // by about one frame.
    EXPECT_NEAR(player->GetDuration(), 0.2f, 0.05f);
    ASSERT_TRUE(player->Play());
    EXPECT_TRUE(player->IsPlaying());
    bool finished = false;
    for (int i = 0; i < 300 && !finished; ++i) {
        player->UpdateTexture();
        // Asking takes the event away: the one true answer has to be kept in the variable, since
        // the next call returns false.
        finished = player->IsFinished();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(finished);
    EXPECT_FALSE(player->IsFinished());  // the event was taken

    player->Seek(0.1f);
    player->Pause();
    EXPECT_TRUE(player->Stop());
    EXPECT_FALSE(player->IsPlaying());
    ASSERT_TRUE(player->Rewind());
    EXPECT_NEAR(player->GetPosition(), 0.0f, 1e-6f);
    player->Close();
    EXPECT_FALSE(player->IsOpen());
    // Reaching the end by itself sends the listener nothing: the seek follows directly on the
    // play. The calls from Rewind to Close add just one more stop between them.
    const std::vector<uint32_t> expected = {Vask::VIDEO_EVENT_PLAY, Vask::VIDEO_EVENT_SEEK, Vask::VIDEO_EVENT_PAUSE,
                                            Vask::VIDEO_EVENT_STOP, Vask::VIDEO_EVENT_STOP};
    EXPECT_EQ(listener.keys, expected);
    float seeked;
    // The seek event carries its time as the bits of a float in the low 32 bits of the argument.
    // Copying the bits back involves no arithmetic, so the comparison with 0.1f can be exact.
    const uint32_t bits = static_cast<uint32_t>(listener.values[1]);
    std::memcpy(&seeked, &bits, sizeof(seeked));
    EXPECT_EQ(seeked, 0.1f);
}

TEST_F(Video, FilesThatCannotPlayAreALogLineAndLeaveThePlayerClosed)
{
    const std::string garbage = scratch->File("garbage.avi");
    std::ofstream(garbage, std::ios::binary) << std::string(4096, 'x');
    // A sound file: no picture to render.
    const std::string sound = scratch->File("tone.wav");
    {
        // A minimal WAV file: a header for 16-bit mono PCM and 1600 zero bytes, which at 16000
        // bytes a second is 0.1 s of silence. The numbers go out in the host's byte order, which
        // is what RIFF expects on a little-endian machine. The enclosing block closes the stream,
        // so the file is complete before a player opens it.
        std::ofstream out(sound, std::ios::binary);
        const uint32_t rate = 8000;
        const uint32_t bytes = 1600;
        auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out << "RIFF";
        u32(36 + bytes);
        out << "WAVEfmt ";
        u32(16);
        u16(1);
        u16(1);
        u32(rate);
        u32(rate * 2);
        u16(2);
        u16(16);
        out << "data";
        u32(bytes);
        out << std::string(bytes, '\0');
    }
    struct Case {
        std::string path;
        bool withSound;
        std::string warning;
    };
    const std::string missing = scratch->File("missing.avi");
    // The sound file appears twice because asking for sound changes the step that fails:
    // connecting the pins without it, rendering the source's output with it.
    const Case cases[] = {
        {missing, false, "WARNING: Failed to open video file (" + missing + ")"},
        {garbage, false, "WARNING: Could not add source filter to graph: 0x8004022F"},
        {sound, false, "WARNING: Could not connect pins : 0x80040217"},
        {sound, true, "WARNING: Could not render source output video pin : 0x80040218"},
    };
    for (const Case& c : cases) {
        // The log is emptied for each case, so a warning left by the case before cannot satisfy
        // the check.
        capture->log.lines.clear();
        EXPECT_EQ(Open(c.path, c.withSound), nullptr) << c.path;
        EXPECT_TRUE(capture->log.Contains(c.warning.c_str())) << c.warning;
        EXPECT_FALSE(player->IsOpen());
        EXPECT_FALSE(player->Play());
        EXPECT_FALSE(player->IsFinished());
        EXPECT_EQ(player->GetTexture(), nullptr);
    }
}

TEST_F(Video, ATruncatedFileEndsAsIfItHadFinished)
{
    const std::string whole = Write("whole.avi", "size 32 16\nfps 25\nduration 1\ncodec raw\nbars\n");
    std::vector<uint8_t> bytes = ReadBytes(whole);
    // Multiplying before dividing keeps 60 percent of the bytes in whole numbers, so the file
    // breaks off amid its content.
    bytes.resize(bytes.size() * 6 / 10);
    const std::string cut = scratch->File("cut.avi");
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    capture->log.lines.clear();
    // Both outcomes are accepted: the player may refuse the cut file with a warning, or open it,
    // and then it has to report the end. What must not happen is a wait without end, so the loop
    // below gives up after about four seconds, for a video of one second.
    if (!Open(cut)) {
        EXPECT_TRUE(capture->log.Contains("WARNING: "));
        return;
    }
    ASSERT_TRUE(player->Play());
    bool finished = false;
    for (int i = 0; i < 400 && !finished; ++i) {
        finished = player->IsFinished();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(finished);
}

// A frame whose data is handed over only when the test lets it.
class HeldSample : public IMediaSample {
public:
    explicit HeldSample(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}
    // Runs on the thread that renders the sample. It announces that the renderer has asked for the
    // data, then blocks there until the test calls Release. Both flags change under the mutex and
    // are tested as wait predicates, so either side may come first without a lost wake-up. All
    // waiters are notified because one condition variable serves both directions.
    HRESULT GetPointer(BYTE** buffer) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        reached = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
        *buffer = data.data();
        return S_OK;
    }
    LONG GetActualDataLength() override { return static_cast<LONG>(data.size()); }
    HRESULT GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    void WaitReached()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return reached; });
    }
    // Opens the gate for GetPointer and frees nothing. The object has to live until the rendering
    // thread is done with its data.
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

    std::vector<uint8_t> data;
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
};

// A sample whose gate is open from the start, so the test's own thread can render it. A held
// sample rendered there would block for good, with nobody left to release it. The flag needs no
// lock in the constructor, as no other thread knows the object yet.
class FreeSample : public HeldSample {
public:
    explicit FreeSample(std::vector<uint8_t> bytes) : HeldSample(std::move(bytes)) { released = true; }
};

class Renderer : public Video {
protected:
    void SetUp() override
    {
        Video::SetUp();
        renderer = new Vask::VideoTextureRenderer();
        VIDEOINFOHEADER info;
        CMediaType type;
        // Four pixels of three bytes make rows of 12 bytes, already a multiple of four, so a frame
        // is exactly 24 bytes without padding.
        MakeRGB24MediaType(4, 2, 0, &info, &type);
        ASSERT_EQ(renderer->CheckMediaType(&type), S_OK);
        ASSERT_EQ(renderer->SetMediaType(&type), S_OK);
    }
    void TearDown() override
    {
        renderer->Release();
        Video::TearDown();
    }
    // A 4 x 2 frame of one grey level.
    static std::vector<uint8_t> Frame(uint8_t grey) { return std::vector<uint8_t>(12 * 2, grey); }
    // Reads the top-left pixel only, which stands for the whole picture because the test frames
    // have a single grey level.
    uint32_t TexturePixel()
    {
        D3DLOCKED_RECT locked;
        auto* texture = renderer->GetTextureObject()->GetTexture();
        texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY);
        const uint32_t pixel = *static_cast<uint32_t*>(locked.pBits);
        texture->UnlockRect(0);
        return pixel;
    }

    Vask::VideoTextureRenderer* renderer = nullptr;
};

TEST_F(Renderer, TheMainThreadNeverTakesTheBufferBeingWritten)
{
    EXPECT_EQ(renderer->Upload(), E_FAIL);  // nothing ready yet
    FreeSample first(Frame(10));
    ASSERT_EQ(renderer->DoRenderSample(&first), S_OK);
    ASSERT_EQ(renderer->Upload(), S_OK);
    EXPECT_EQ(TexturePixel(), 0xFF0A0A0Au);
    // This frame is deliberately not uploaded: it stays ready while the third is written over it,
    // and its grey, 0x14, must never show in the texture.
    FreeSample second(Frame(20));
    ASSERT_EQ(renderer->DoRenderSample(&second), S_OK);

    // The third frame goes into the same buffer as the second, which is the
    // ready one: while it is written the main thread keeps its last frame.
    HeldSample third(Frame(30));
    std::thread decoder([&] { renderer->DoRenderSample(&third); });
    // Without this wait the upload below could run before the other thread had started, and would
    // then take the second frame with S_OK.
    third.WaitReached();
    EXPECT_EQ(renderer->Upload(), S_FALSE);
    EXPECT_EQ(TexturePixel(), 0xFF0A0A0Au);
    third.Release();
    // The thread uses the sample and the renderer, so it is joined before either goes. After that
    // the third frame is complete, and its grey of 30 appears as 0x1E.
    decoder.join();
    EXPECT_EQ(renderer->Upload(), S_OK);
    EXPECT_EQ(TexturePixel(), 0xFF1E1E1Eu);
    EXPECT_EQ(renderer->Upload(), S_FALSE);  // nothing new
}

TEST_F(Renderer, RefusesOtherMediaTypesAndSamplesWithoutBuffers)
{
    CMediaType type = {};
    type.formattype = FORMAT_VideoInfo;
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIATYPE_Audio;
    EXPECT_EQ(renderer->CheckMediaType(&type), E_FAIL);
    // The subtype is still wrong here, yet the answer changes from E_FAIL to E_INVALIDARG, which
    // shows that the format type is judged first.
    type.formattype = MEDIATYPE_Video;
    EXPECT_EQ(renderer->CheckMediaType(&type), E_INVALIDARG);
    EXPECT_EQ(renderer->CheckMediaType(nullptr), E_POINTER);
    EXPECT_EQ(renderer->DoRenderSample(nullptr), E_POINTER);
}

TEST_F(Renderer, ADeviceResetRebuildsTheTextureWithTheLastFrame)
{
    FreeSample frame(Frame(40));
    ASSERT_EQ(renderer->DoRenderSample(&frame), S_OK);
    ASSERT_EQ(renderer->Upload(), S_OK);
    ASSERT_TRUE(renderer->IsDynamic());
    renderer->ReleaseTexture();  // what a lost device does to a dynamic texture
    EXPECT_EQ(renderer->GetTextureObject(), nullptr);
    ASSERT_EQ(renderer->CreateTexture(), S_OK);
    // The rebuilt texture is zero even in its alpha, so it cannot be mistaken for an uploaded
    // black frame, which would read 0xFF000000.
    EXPECT_EQ(TexturePixel(), 0u);
    // No new sample has come since the last upload, which would normally mean S_FALSE. Creating
    // the texture has to make the last frame due again, or a paused video would stay blank after a
    // reset.
    EXPECT_EQ(renderer->Upload(), S_OK);
    EXPECT_EQ(TexturePixel(), 0xFF282828u);
}

// The video tests with sound: a loopback device is the current sound device,
// and the videos carry a tone of 440 Hz and amplitude 0.5 at its rate.
class VideoSound : public Video {
protected:
    static constexpr int RATE = 22050;

    void SetUp() override
    {
        Video::SetUp();
        // The loopback has to be in place before the device is created, so that the device mixes
        // into memory at RATE and the test can fetch the result.
        ASSERT_TRUE(Vask::UseLoopbackAudio(RATE));
        ASSERT_EQ(Vask::DirectSoundCreate8(nullptr, &device), Vask::DS_OK);
    }
    void TearDown() override
    {
        delete player;  // its sound goes before the device
        // The base fixture deletes the player too, so the pointer must be null by then or it would
        // be deleted twice.
        player = nullptr;
        if (device)
            device->Release();
        Vask::UseLoopbackAudio(0);
        Video::TearDown();
    }

    // Two seconds of the tone under a small raw picture.
    std::string WriteTone(const char* name)
    {
        return Write(name, "size 16 8\nfps 25\nduration 2\ncodec raw\ntone 440 0.5\n");
    }

    // The left channel of what the device mixed, in step with the clock,
    // for the given time.
    std::vector<float> MixInStepWithTheClock(double seconds)
    {
        std::vector<float> left;
        std::vector<float> mix;
        const auto start = std::chrono::steady_clock::now();
        int64_t rendered = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The amount due is worked out from the start time and not added up from sleeps, so
            // late wake-ups and rounding do not pile up. After 5 ms 110 frames are due (110.25 cut
            // off), after 10 ms 220, so 110 more are mixed. Limiting the time to the length asked
            // for makes a full run of 3 s exactly 66150 frames.
            const int64_t due = static_cast<int64_t>(std::min(elapsed, seconds) * RATE);
            const int frames = static_cast<int>(due - rendered);
            if (frames > 0) {
                // The mix is interleaved stereo, two floats a frame, so the left channel is at the
                // even indexes.
                mix.resize(2 * static_cast<size_t>(frames));
                if (!device->RenderLoopback(mix.data(), frames))
                    break;
                for (int i = 0; i < frames; ++i)
                    left.push_back(mix[2 * static_cast<size_t>(i)]);
                rendered = due;
            }
            // Checked after mixing, so the last stretch up to the time limit is still rendered.
            if (elapsed >= seconds)
                break;
        }
        return left;
    }

    Vask::DirectSound8* device = nullptr;
};

TEST_F(VideoSound, SoundPlaysThroughTheCurrentSoundDevice)
{
    ASSERT_NE(Open(WriteTone("tone.avi"), true), nullptr);
    ASSERT_TRUE(player->Play());
    double energy = 0.0;
    std::vector<float> mix(2 * 512);
    // A full block of the tone has an energy of about 128 (1024 samples with a mean square of
    // 0.125), while silence has 0. The limit of 1 is therefore passed soon after the sound starts,
    // and up to 60 blocks are given for it to start.
    for (int block = 0; block < 60 && energy < 1.0; ++block) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(device->RenderLoopback(mix.data(), 512));
        for (float sample : mix)
            energy += static_cast<double>(sample) * sample;
    }
    EXPECT_GE(energy, 1.0);
}

TEST_F(VideoSound, ALateDecoderDelaysNothingAudible)
{
    // Every frame takes 300 ms to decode: far behind its 40 ms, and longer
    // than the device's queue of the sound ring lasts.
    ASSERT_NE(Open(WriteTone("late.avi"), true), nullptr);
    // At 300 ms a frame the 50 frames would need 15 s, so the sound can only be on time if it does
    // not wait for the picture. The delay is set through a free function and not on the player, so
    // it is put back to 0 after the mixing.
    SetVideoFrameDecodeDelayForTests(300);
    ASSERT_TRUE(player->Play());
    const std::vector<float> played = MixInStepWithTheClock(3.0);
    SetVideoFrameDecodeDelayForTests(0);
    player->Close();

    // The source: the tone's 16-bit samples from the start of the file, the
    // first of them 0 and the second 0.06.
    std::vector<float> source(2 * RATE);
    // Rounds to 16-bit steps and scales back as the file's samples are. The second sample, for
    // instance, is 2049 / 32768, about 0.0625.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<float>(std::lround(32767.0 * 0.5 * std::sin(2.0 * M_PI * 440.0 * i / RATE))) / 32768.0f;
    size_t second = 0;
    // The tone's first sample is 0 and cannot be told from the silence before it, so the search is
    // for the second, well above 0.02, and the start is one sample earlier. The check that follows
    // keeps that subtraction from wrapping below zero.
    while (second < played.size() && std::fabs(played[second]) < 0.02f)
        ++second;
    ASSERT_GE(second, 1u);
    const size_t begin = second - 1;
    EXPECT_LT(begin, static_cast<size_t>(RATE / 4)) << "the sound started late";
    ASSERT_GE(played.size(), begin + source.size());
    size_t first = source.size();
    size_t wrong = 0;
    // Compares all 44100 samples at a fixed offset. Near its zero crossings the tone changes by
    // about 0.06 a sample, so a single sample dropped or repeated would exceed the tolerance of
    // 0.01 from there on.
    for (size_t i = 0; i < source.size(); ++i) {
        if (std::fabs(played[begin + i] - source[i]) > 0.01f) {
            first = std::min(first, i);
            ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0u) << "from source sample " << first << " on";
    // After the sound, silence: nothing old plays again.
    float after = 0.0f;
    // The mix ran for 3 s, the tone lasts 2 s and has to begin within a quarter of a second, so
    // about 0.75 s or more is left to check for silence.
    for (size_t i = begin + source.size(); i < played.size(); ++i)
        after = std::max(after, std::fabs(played[i]));
    EXPECT_LT(after, 0.01f);
}

}  // namespace
