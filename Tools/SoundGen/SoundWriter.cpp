/*
 * Turns a text description of a sound into the bytes of a WAVE or Ogg Vorbis file. RenderSoundFile
 * takes a description that ParseSoundDescription has filled, has SynthesizeSound make interleaved
 * float samples, and passes them either through ToPcm and MakeWaveFile or straight to
 * EncodeOggVorbis. Files are built in memory as strings, so writing them to disk is left to the
 * caller. The noise component reseeds the random generator of Core/Random.h, the one state here
 * that outlives a call.
 */
#include "SoundWriter.h"

#include "Core/Random.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <sstream>

namespace Vask::Tools {

namespace {

constexpr double PI = 3.14159265358979323846;

// RIFF stores numbers low byte first; shifting bytes out one by one gives that order on any
// machine, so 0x1234 becomes 34 12.
void PutU16(std::string& out, uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void PutU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The size field holds the payload's length without the pad byte, while the next chunk must start
// at an even offset. A payload of 3 bytes is stored with size 3 but takes 8 + 3 + 1 = 12 bytes.
// The id needs its four characters, as a shorter one is not filled up.
void PutChunk(std::string& out, const std::string& id, const std::string& payload)
{
    out += id.substr(0, 4);
    PutU32(out, static_cast<uint32_t>(payload.size()));
    out += payload;
    if (payload.size() & 1)
        out.push_back('\0');
}

// With flush set, libogg gives out whatever is queued, even as a part-filled page; without it,
// only pages it considers full. The page points into the stream's own memory, so its bytes are
// copied before the next call.
void AppendPages(ogg_stream_state& stream, std::string& out, bool flush)
{
    ogg_page page;
    while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
        out.append(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
        out.append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
    }
}

}  // namespace

// Starts from the defaults, so settings left out keep them, and a repeated setting takes its last
// value while components pile up. On a fault, out keeps what the lines before it had set.
bool ParseSoundDescription(const std::string& text, SoundDescription& out, std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    out = SoundDescription();
    while (std::getline(lines, line)) {
        // Counted before blank and comment lines are skipped, so the number in an error matches
        // the text.
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string key;
        if (!(words >> key))
            continue;
        auto fail = [&](const char* what) {
            error = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        if (key == "format") {
            words >> out.format;
            if (out.format != "wav" && out.format != "ogg")
                return fail("format is wav or ogg");
        } else if (key == "rate") {
            if (!(words >> out.rate) || out.rate < 1000 || out.rate > 192000)
                return fail("rate out of range");
        } else if (key == "channels") {
            if (!(words >> out.channels) || out.channels < 1 || out.channels > 2)
                return fail("channels is 1 or 2");
        } else if (key == "bits") {
            if (!(words >> out.bits) || (out.bits != 8 && out.bits != 16))
                return fail("bits is 8 or 16");
        } else if (key == "quality") {
            words >> out.quality;
        } else if (key == "duration") {
            // The negated comparison also turns away NaN, for which a plain "<= 0" would be false.
            if (!(words >> out.duration) || !(out.duration > 0.0f) || out.duration > 600.0f)
                return fail("duration out of range");
        } else if (key == "envelope") {
            words >> out.attack >> out.release;
        } else if (key == "tremolo") {
            words >> out.tremoloHz >> out.tremoloDepth;
        } else if (key == "sine" || key == "square" || key == "sweep" || key == "noise" || key == "pulse") {
            SoundComponent c;
            c.kind = key;
            if (!(words >> c.a))
                return fail("component without values");
            // Values left out stay 0, which the synthesis reads in its own way, such as seed 1 for
            // noise.
            words >> c.b >> c.c;
            out.components.push_back(c);
        } else {
            return fail("unknown setting");
        }
    }
    return true;
}

// Sums the components into one mono track, shapes and clamps it, and only then makes the second
// channel, so both channels carry the same envelope.
std::vector<float> SynthesizeSound(const SoundDescription& d)
{
    const size_t frames = static_cast<size_t>(d.duration * static_cast<float>(d.rate));
    std::vector<float> mono(frames, 0.0f);
    for (const SoundComponent& c : d.components) {
        if (c.kind == "noise") {
            // Seeding per component makes its noise repeatable; two noise lines with the same seed
            // add up to the same noise, only louder.
            SeedRandom(c.b != 0.0f ? static_cast<uint32_t>(c.b) : 1u);
            for (size_t i = 0; i < frames; ++i)
                mono[i] += c.a * (static_cast<float>(Random()) / RANDOM_MAX * 2.0f - 1.0f);
            continue;
        }
        double phase = 0.0;
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / d.rate;
            double hz = c.a;
            float amplitude = c.b;
            if (c.kind == "sweep") {
                // The pitch moves linearly with time: a sweep from 200 to 800 Hz is at 500 Hz
                // halfway through.
                hz = c.a + (c.b - c.a) * (t / d.duration);
                amplitude = c.c;
            }
            // Adding up the phase step by step keeps the wave continuous while hz changes; sin(2 *
            // PI * hz * t) would run past the sweep's end pitch.
            phase += 2.0 * PI * hz / d.rate;
            double v = std::sin(phase);
            if (c.kind == "square")
                v = v >= 0.0 ? 1.0 : -1.0;
            // With a length of 0.1 s the tone sounds from 0 to 0.1 s and is silent from 0.1 to 0.2
            // s. The phase runs on through the silence.
            if (c.kind == "pulse" && std::fmod(t, 2.0 * c.c) >= c.c)
                v = 0.0;
            mono[i] += static_cast<float>(amplitude * v);
        }
    }
    for (size_t i = 0; i < frames; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(d.rate);
        float gain = 1.0f;
        if (d.attack > 0.0f && t < d.attack)
            gain *= t / d.attack;
        if (d.release > 0.0f && d.duration - t < d.release)
            gain *= std::max(0.0f, (d.duration - t) / d.release);
        // The gain swings between 1 and 1 - depth, starting at 1: a depth of 0.5 dips to half
        // loudness.
        if (d.tremoloHz > 0.0f)
            gain *= 1.0f - d.tremoloDepth * 0.5f * (1.0f - std::cos(2.0f * static_cast<float>(PI) * d.tremoloHz * t));
        mono[i] = std::clamp(mono[i] * gain, -1.0f, 1.0f);
    }
    if (d.channels == 1)
        return mono;
    std::vector<float> stereo(frames * 2);
    // At 22050 samples per second this is 110 frames. The right channel starts with that much
    // silence and loses as much of the end, so the length stays the same.
    const size_t delay = d.rate / 200;  // 5 ms
    for (size_t i = 0; i < frames; ++i) {
        stereo[2 * i] = mono[i];
        stereo[2 * i + 1] = i >= delay ? mono[i - delay] : 0.0f;
    }
    return stereo;
}

std::vector<uint8_t> ToPcm(const std::vector<float>& samples, uint16_t bits)
{
    std::vector<uint8_t> pcm;
    pcm.reserve(samples.size() * (bits / 8));
    for (float s : samples) {
        const float v = std::clamp(s, -1.0f, 1.0f);
        if (bits == 8) {
            // 8-bit WAVE samples are unsigned with silence at 128, so -1, 0 and 1 become 1, 128
            // and 255.
            pcm.push_back(static_cast<uint8_t>(std::lround(v * 127.0f) + 128));
        } else {
            // Scaling by 32767 keeps both ends within int16_t; 0.5 becomes 16384, stored as 00 40.
            const auto w = static_cast<int16_t>(std::lround(v * 32767.0f));
            pcm.push_back(static_cast<uint8_t>(w & 0xFF));
            pcm.push_back(static_cast<uint8_t>((w >> 8) & 0xFF));
        }
    }
    return pcm;
}

std::string MakeWaveFile(const std::vector<uint8_t>& pcm, uint32_t rate, uint16_t channels, uint16_t bits,
                         const std::vector<WaveChunk>& extraChunks)
{
    std::string format;
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    PutU16(format, 1);
    PutU16(format, channels);
    PutU32(format, rate);
    PutU32(format, rate * align);
    PutU16(format, align);
    PutU16(format, bits);
    std::string body = "WAVE";
    PutChunk(body, "fmt ", format);
    for (const WaveChunk& chunk : extraChunks)
        PutChunk(body, chunk.id, chunk.payload);
    PutChunk(body, "data", std::string(pcm.begin(), pcm.end()));
    std::string file = "RIFF";
    // The RIFF size leaves out its own 8 bytes: 100 bytes of PCM without extra chunks give 4 + 24
    // + 108 = 136, in a file of 144.
    PutU32(file, static_cast<uint32_t>(body.size()));
    return file + body;
}

bool EncodeOggVorbis(const std::vector<float>& samples, uint16_t channels, uint32_t rate, float quality,
                     std::string& out)
{
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, channels, static_cast<long>(rate), quality) != 0) {
        // Only info exists at this point, so it alone is cleared, and out is left as it was.
        vorbis_info_clear(&info);
        return false;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "ENCODER", "vasksoundgen");
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x56534B31);  // a fixed serial keeps the output reproducible
    ogg_packet header, headerComment, headerCode;
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    out.clear();
    // Flushing here ends the header pages, as Vorbis in Ogg requires the audio to begin on a fresh
    // page.
    AppendPages(stream, out, true);

    const size_t frames = samples.size() / channels;
    constexpr size_t CHUNK = 1024;
    for (size_t done = 0;; done += CHUNK) {
        // 2500 frames go in as 1024, 1024, 452 and then 0; empty input goes straight to 0.
        const size_t n = done < frames ? std::min(CHUNK, frames - done) : 0;
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
            for (size_t i = 0; i < n; ++i)
                for (uint16_t c = 0; c < channels; ++c)
                    buffer[c][i] = samples[(done + i) * channels + c];
        }
        // A count of 0 tells the encoder that the input has ended. The blocks it still holds come
        // out in the loop below, so the exit test has to stay after that loop.
        vorbis_analysis_wrote(&dsp, static_cast<int>(n));
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                AppendPages(stream, out, false);
            }
        }
        if (n == 0)
            break;
    }
    AppendPages(stream, out, true);
    ogg_stream_clear(&stream);
    // The block and dsp states are cleared before info, which dsp refers to.
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return true;
}

// Ogg gets the float samples directly and ignores bits; only WAVE goes through ToPcm.
bool RenderSoundFile(const SoundDescription& description, std::string& out, std::string& error)
{
    const std::vector<float> samples = SynthesizeSound(description);
    if (description.format == "ogg") {
        if (!EncodeOggVorbis(samples, description.channels, description.rate, description.quality, out)) {
            error = "the Vorbis encoder refused the settings";
            return false;
        }
        return true;
    }
    out = MakeWaveFile(ToPcm(samples, description.bits), description.rate, description.channels, description.bits);
    return true;
}

}  // namespace Vask::Tools
