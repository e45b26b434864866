/*
 * Checks the WAV and Ogg Vorbis decoders against files built in memory and written to the test
 * folder, so the expected bytes are known before a decoder sees them. A decoder is opened by name,
 * asked for its format, then drained through ReadAll, which depends on a successful read of zero
 * bytes marking the end. Seek and rewind are judged by how much data is left afterwards. The
 * Vorbis output is also compared with what libvorbisfile gives for the same file, and the last
 * test carries damaged files on into a sound server.
 */
#include "Sound/SoundDecoder.h"

#include "HandMadeVorbis.h"
#include "Sound/SoundServer.h"
#include "SoundTestSupport.h"
#include "TestLogCapture.h"

#include <cstring>
#include <memory>
#include <typeinfo>
#include <vorbis/vorbisfile.h>

namespace {

using namespace Vask;
using VaskTest::SoundFiles;

// Drains the decoder in pieces of the given size. The count is zeroed before each read, so a read
// that fails without setting it ends the loop with a failed check instead of spinning forever.
std::vector<uint8_t> ReadAll(SoundDecoder& decoder, int32_t piece = 4096)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(static_cast<size_t>(piece));
    for (;;) {
        uint32_t count = 0;
        EXPECT_TRUE(decoder.Read(buffer.data(), piece, count));
        if (count == 0)
            return out;
        out.insert(out.end(), buffer.begin(), buffer.begin() + count);
    }
}

// Gives the four bytes of v in memory order. On a little-endian machine that is the order RIFF
// sizes use: U32(18) is 12 00 00 00 in hex.
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

TEST(SoundDecoderKind, ChosenByTheLastExtension)
{
    struct Case {
        const char* path;
        bool ogg;
    } cases[] = {{"music\\theme.OGG", true}, {"a.ogg", true},   {"a.wav", false},
                 {"a.ogg.bak", false},       {"noextension", false}, {"dir.ogg\\file", false}};
    // The match ignores case, a later extension overrides ".ogg", and a dot in a directory name
    // does not count: "dir.ogg\\file" has no extension of its own and gets the other decoder.
    for (const Case& c : cases) {
        std::unique_ptr<SoundDecoder> decoder(CreateSoundDecoder(c.path));
        ASSERT_TRUE(decoder);
        EXPECT_EQ(dynamic_cast<OggSoundDecoder*>(decoder.get()) != nullptr, c.ogg) << c.path;
    }
}

class WaveDecoderTest : public SoundFiles {};

TEST_F(WaveDecoderTest, DecodesEachSupportedKind)
{
    struct Case {
        uint32_t rate;
        uint16_t channels;
        uint16_t bits;
    } cases[] = {{22050, 1, 8}, {22050, 1, 16}, {44100, 2, 16}, {11025, 2, 8}};
    for (const Case& c : cases) {
        // At 44100 Hz, stereo, 16 bits, a quarter second is 11025 frames of 4 bytes, 44100 bytes.
        // Read in pieces of 1000 that ends with a short read of 100, so the partial last piece is
        // tested too.
        const auto pcm = Tools::ToPcm(VaskTest::ToneSamples(0.25f, c.rate, c.channels), c.bits);
        const std::string name = Put("kind.wav", Tools::MakeWaveFile(pcm, c.rate, c.channels, c.bits));
        WaveSoundDecoder decoder;
        ASSERT_TRUE(decoder.Open(name.c_str()));
        const WaveFormat& f = decoder.GetFormat();
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_EQ(f.samplesPerSec, c.rate);
        EXPECT_EQ(f.bitsPerSample, c.bits);
        EXPECT_EQ(f.blockAlign, c.channels * c.bits / 8);
        EXPECT_EQ(decoder.GetDataSize(), pcm.size());
        EXPECT_EQ(ReadAll(decoder, 1000), pcm);
        // Read at the end succeeds with nothing.
        uint32_t count = 99;
        uint8_t byte;
        // The count starts at 99, so the zero checked next must have been written by Read itself.
        EXPECT_TRUE(decoder.Read(&byte, 1, count));
        EXPECT_EQ(count, 0u);
        EXPECT_TRUE(decoder.Rewind());
        EXPECT_EQ(ReadAll(decoder).size(), pcm.size());
    }
}

TEST_F(WaveDecoderTest, SkipsOtherChunksWithTheirPadByte)
{
    // "INFOabc" has 7 bytes and needs the pad, while "12" has an even length and has none. A
    // reader that skipped a byte after both would miss the data header.
    const std::vector<uint8_t> pcm = {1, 2, 3, 4, 5, 6};
    // An odd "LIST" chunk is followed by a pad byte that is no part of the next header.
    const std::string name =
        Put("list.wav", Tools::MakeWaveFile(pcm, 8000, 1, 16, {{"LIST", "INFOabc"}, {"junk", "12"}}));
    WaveSoundDecoder decoder;
    ASSERT_TRUE(decoder.Open(name.c_str()));
    EXPECT_EQ(ReadAll(decoder), pcm);
}

TEST_F(WaveDecoderTest, ReadsAnEighteenByteFormat)
{
    // Hand-made: the format chunk carries the extra-size word.
    std::string fmt = std::string("\x01\x00\x01\x00", 4) + U32(8000) + U32(16000) + std::string("\x02\x00\x10\x00\x00\x00", 6);
    // The format chunk is 4 + 4 + 4 + 6 = 18 bytes, its last two being the extra size of 0. The
    // whole body comes to 42 bytes, which is the RIFF size, as that field counts what follows it.
    // Literals with zero bytes need their explicit lengths, or the string would end at the first
    // zero.
    std::string body = "WAVEfmt " + U32(18) + fmt + "data" + U32(4) + std::string("\x10\x00\x20\x00", 4);
    const std::string name = Put("ext.wav", "RIFF" + U32(static_cast<uint32_t>(body.size())) + body);
    WaveSoundDecoder decoder;
    ASSERT_TRUE(decoder.Open(name.c_str()));
    EXPECT_EQ(decoder.GetFormat().extraSize, 0);
    EXPECT_EQ(decoder.GetDataSize(), 4u);
}

TEST_F(WaveDecoderTest, RefusesFilesItCannotPlay)
{
    const std::vector<uint8_t> pcm(64, 0);
    const std::string good = Tools::MakeWaveFile(pcm, 8000, 1, 16);
    // Overwrites bytes in a copy of the good file without changing its length, so each case
    // differs from a playable file in one place. The offsets follow the plain 44-byte header:
    // format tag at 20, channels at 22, data chunk at 36.
    auto patched = [&](size_t offset, const std::string& bytes) {
        std::string file = good;
        file.replace(offset, bytes.size(), bytes);
        return file;
    };
    // The sizes agree with each other, 60 bytes of body around a 40-byte format chunk, so the file
    // is not refused for running past its end.
    std::string extensible = "WAVEfmt " + U32(40) + std::string(40, '\0') + "data" + U32(0);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"not RIFF", patched(0, "RIFX")},
        {"not WAVE", patched(8, "AVI ")},
        {"extensible format chunk", "RIFF" + U32(static_cast<uint32_t>(extensible.size())) + extensible},
        {"not PCM", patched(20, std::string("\x03\x00", 2))},
        {"three channels", patched(22, std::string("\x03\x00", 2))},
        {"no data chunk", good.substr(0, 36)},
        {"data runs past the file", good.substr(0, good.size() - 10)},
        {"chunk runs past the file", patched(36, "LIST" + U32(1000))},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        const std::string name = Put("bad.wav", c.bytes);
        WaveSoundDecoder decoder;
        EXPECT_FALSE(decoder.Open(name.c_str())) << c.what;
    }
    WaveSoundDecoder decoder;
    EXPECT_FALSE(decoder.Open("missing.wav"));
}

// The data is 8000 samples, 16000 bytes. Half a second in leaves 8000 bytes; exactly 1 s is a
// valid position with nothing left to read; one sample further is refused.
TEST_F(WaveDecoderTest, SeeksUpToTheEndOfTheData)
{
    // 1 s of 16-bit mono at 8000 Hz.
    const auto pcm = Tools::ToPcm(VaskTest::ToneSamples(1.0f, 8000, 1), 16);
    const std::string name = Put("seek.wav", Tools::MakeWaveFile(pcm, 8000, 1, 16));
    WaveSoundDecoder decoder;
    ASSERT_TRUE(decoder.Open(name.c_str()));
    ASSERT_TRUE(decoder.SeekTime(0.5f));
    EXPECT_EQ(ReadAll(decoder).size(), pcm.size() / 2);
    EXPECT_TRUE(decoder.SeekTime(1.0f));
    EXPECT_TRUE(ReadAll(decoder).empty());
    EXPECT_FALSE(decoder.SeekTime(1.0f + 1.0f / 8000.0f));
    decoder.Close();
    uint32_t count;
    // A closed decoder has to refuse before it touches the buffer, which is null here although
    // four bytes are asked for.
    EXPECT_FALSE(decoder.Read(nullptr, 4, count));
    EXPECT_FALSE(decoder.Rewind());
}

class OggDecoderTest : public SoundFiles {};

TEST_F(OggDecoderTest, DecodesWhatTheVorbisLibraryDecodes)
{
    std::string ogg;
    ASSERT_TRUE(Tools::EncodeOggVorbis(VaskTest::ToneSamples(1.2f, 44100, 2), 2, 44100, 0.3f, ogg));
    const std::string name = Put("Music/tone.ogg", ogg);

    OggSoundDecoder decoder;
    // The name differs from the one written in case and in its separator, so the file is found
    // only if the lookup ignores both.
    ASSERT_TRUE(decoder.Open("music\\TONE.ogg"));
    const WaveFormat& f = decoder.GetFormat();
    EXPECT_EQ(f.formatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.samplesPerSec, 44100u);
    EXPECT_EQ(f.blockAlign, 4);
    EXPECT_EQ(f.avgBytesPerSec, 176400u);
    // Pieces of 3000 bytes do not line up with the library's own reads below, so equal output
    // shows that no bytes are lost or repeated where pieces meet.
    const std::vector<uint8_t> ours = ReadAll(decoder, 3000);

    // The library reading the same file by itself.
    OggVorbis_File file;
    ASSERT_EQ(ov_fopen(PathOf(name).c_str(), &file), 0);
    std::vector<uint8_t> theirs;
    char buffer[4096];
    int bitstream = 0;
    // Asks for little-endian, 16-bit, signed samples, the layout the decoder's format describes.
    // ov_read gives 0 at the end and a negative value on an error, and either one ends the loop.
    for (long n; (n = ov_read(&file, buffer, sizeof(buffer), 0, 2, 1, &bitstream)) > 0;)
        theirs.insert(theirs.end(), buffer, buffer + n);
    // The total has to be taken before ov_clear, which frees the state it is computed from. Each
    // frame is 4 bytes, two channels of 16 bits.
    const ogg_int64_t frames = ov_pcm_total(&file, -1);
    ov_clear(&file);

    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(decoder.GetDataSize(), static_cast<uint32_t>(frames * 4));
    EXPECT_EQ(ours.size(), decoder.GetDataSize());

    ASSERT_TRUE(decoder.SeekTime(1.0f));
    // From 1.0 s to 1.2 s there are 0.2 * 176400 = 35280 bytes. The tolerance of 4096 bytes is
    // 1024 frames.
    EXPECT_NEAR(static_cast<double>(ReadAll(decoder).size()), 0.2 * 176400, 4096);
    ASSERT_TRUE(decoder.Rewind());
    EXPECT_EQ(ReadAll(decoder), theirs);
}

TEST_F(OggDecoderTest, MonoFormatAndRefusals)
{
    std::string ogg;
    ASSERT_TRUE(Tools::EncodeOggVorbis(VaskTest::ToneSamples(0.3f, 22050, 1), 1, 22050, 0.3f, ogg));
    OggSoundDecoder decoder;
    ASSERT_TRUE(decoder.Open(Put("mono.ogg", ogg).c_str()));
    EXPECT_EQ(decoder.GetFormat().blockAlign, 2);
    EXPECT_EQ(decoder.GetFormat().avgBytesPerSec, 44100u);
    uint32_t count = 7;
    // A read of zero bytes accepts a null buffer, succeeds and still sets the count.
    EXPECT_TRUE(decoder.Read(nullptr, 0, count));
    EXPECT_EQ(count, 0u);

    OggSoundDecoder refused;
    // The extension picks the decoder class, but opening looks at the content: wave data named
    // ".ogg" is refused.
    EXPECT_FALSE(refused.Open(Put("fake.ogg", VaskTest::ToneWave(0.1f)).c_str()));
    EXPECT_FALSE(refused.Open("missing.ogg"));
    EXPECT_FALSE(refused.Rewind());
}

// Hand-made files the system's libvorbis would take: a residue whose stage
// book has dimension 0 (the decoder divides by it on the first packet: the
// program died of SIGFPE), a book whose codeword lengths fill no code tree
// (the decoder cannot build it; the next read or seek divided by the zeroed
// books' dimension), and a stream whose last granule position claims 2^26
// samples in 600 bytes (the buffer was made that large). The decoder refuses
// each with a warning, and so do a static sound and a stream; the file with
// sound books plays.
TEST_F(OggDecoderTest, DamagedSetupsAndImpossibleLengthsAreRefused)
{
    ASSERT_TRUE(UseLoopbackAudio(VaskTest::LOOPBACK_RATE));
    SoundServer server;
    ASSERT_TRUE(server.Initialize(nullptr, 44100, 255, -1, 0));
    // Tells whether the decoder opens the file, and checks that a static sound and a stream reach
    // the same verdict. A file that opens is also sought and read to the end, because some damage
    // shows only once packets are decoded.
    auto loads = [&](const std::string& name) {
        OggSoundDecoder decoder;
        const bool opened = decoder.Open(name.c_str());
        if (opened) {
            EXPECT_TRUE(decoder.SeekTime(0.02f));
            ReadAll(decoder);
        }
        SoundBuffer* sound = server.CreateSound(name.c_str(), 0);
        SoundStream* stream = server.CreateStream(name.c_str(), 0);
        EXPECT_EQ(sound != nullptr, opened) << name;
        EXPECT_EQ(stream != nullptr, opened) << name;
        if (sound)
            server.ReleaseSound(sound);
        if (stream)
            server.ReleaseStream(stream);
        return opened;
    };
    // A null warning marks the file that must load; the others name part of the message expected
    // with the refusal. The claim of 1 << 26 samples is the 67108864 in the last one.
    struct Case {
        const char* name;
        uint32_t dimensions;
        uint32_t secondLength;
        int64_t lastGranule;
        const char* warning;
    } cases[] = {
        {"sound.ogg", 1, 1, -1, nullptr},
        {"zerodimension.ogg", 0, 1, -1, "residue 0 decodes vectors with codebook 2 of dimension 0"},
        {"halftree.ogg", 1, 2, -1, "codebook 0 has codeword lengths that fill no code tree"},
        {"toolong.ogg", 1, 1, int64_t{1} << 26, "claims 67108864 samples in"},
    };
    for (const Case& c : cases) {
        VaskTest::HandMadeVorbis options;
        options.stageBookDimensions = c.dimensions;
        options.unusedBookSecondLength = c.secondLength;
        options.lastGranule = c.lastGranule;
        const std::vector<uint8_t> file = VaskTest::MakeHandMadeVorbis(options);
        // A new capture for each case, made before the file is loaded, keeps one case's warning
        // from satisfying the next.
        VaskTest::LogCapture log;
        EXPECT_EQ(loads(Put(c.name, std::string(file.begin(), file.end()))), c.warning == nullptr) << c.name;
        if (c.warning) {
            EXPECT_TRUE(log.Contains(c.warning)) << log.Text();
        }
    }
    // The server goes down while the loopback device is still in place; only then is the loopback
    // switched off.
    server.Shutdown();
    UseLoopbackAudio(0);
}

}  // namespace
