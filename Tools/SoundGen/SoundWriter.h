#pragma once
// Demo sounds from text descriptions: synthesis, and the RIFF WAVE and Ogg
// Vorbis writers (libvorbisenc) used by the build and by the tests.
//
// A description holds one setting per line ("#" starts a comment):
//
//   format wav | ogg        the file written (default: the output's extension)
//   rate 22050              samples per second (default 22050)
//   channels 1              1 or 2 (default 1)
//   bits 16                 8 or 16, WAVE only (Ogg decodes to 16)
//   quality 0.4             Ogg quality -0.1 .. 1 (default 0.4)
//   duration 1.5            seconds
//   sine <hz> <amplitude>               a tone
//   square <hz> <amplitude>             a square wave
//   sweep <from hz> <to hz> <amplitude> a tone gliding over the duration
//   noise <amplitude> [<seed>]          white noise from the 15-bit generator
//   pulse <hz> <amplitude> <length s>   a tone switched on and off every length s
//   envelope <attack s> <release s>     fades at both ends
//   tremolo <hz> <depth>                loudness wobble (0..1)
//
// Components add up; a second channel is the first one slightly delayed.
#include <cstdint>
#include <string>
#include <vector>

namespace Vask::Tools {

struct SoundComponent {
    std::string kind;
    float a = 0.0f, b = 0.0f, c = 0.0f;
};

struct SoundDescription {
    std::string format = "wav";
    uint32_t rate = 22050;
    uint16_t channels = 1;
    uint16_t bits = 16;
    float quality = 0.4f;
    float duration = 1.0f;
    float attack = 0.0f, release = 0.0f;
    float tremoloHz = 0.0f, tremoloDepth = 0.0f;
    std::vector<SoundComponent> components;
};

// False with error = "line N: what" on a fault.
bool ParseSoundDescription(const std::string& text, SoundDescription& out, std::string& error);

// Interleaved samples in -1..1.
std::vector<float> SynthesizeSound(const SoundDescription& description);

// PCM of 8 or 16 bits from float samples.
std::vector<uint8_t> ToPcm(const std::vector<float>& samples, uint16_t bits);

// One extra chunk of a WAVE file, written between "fmt " and "data".
struct WaveChunk {
    std::string id;  // four characters
    std::string payload;
};

// A whole RIFF WAVE file; odd chunks get their pad byte.
std::string MakeWaveFile(const std::vector<uint8_t>& pcm, uint32_t rate, uint16_t channels, uint16_t bits,
                         const std::vector<WaveChunk>& extraChunks = {});

// A whole Ogg Vorbis file; false when the encoder refuses the settings.
bool EncodeOggVorbis(const std::vector<float>& samples, uint16_t channels, uint32_t rate, float quality,
                     std::string& out);

// The file a description asks for.
bool RenderSoundFile(const SoundDescription& description, std::string& out, std::string& error);

}  // namespace Vask::Tools
