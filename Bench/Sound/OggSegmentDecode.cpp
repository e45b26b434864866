// Decoding one stream segment (3/16 s of 44.1 kHz stereo) from Ogg Vorbis:
// what the stream thread does at every notification.
#include "BenchSoundFiles.h"
#include "Sound/SoundDecoder.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Times refilling one buffer from a decoder that stays open between iterations, so each segment
// carries on where the last one stopped.
void BM_OggSegmentDecode(benchmark::State& state)
{
    VaskBench::SoundFolder folder;
    folder.PutTone("music.ogg", 10.0f, 44100, 2);
    Vask::OggSoundDecoder decoder;
    if (!decoder.Open("music.ogg")) {
        state.SkipWithError("cannot open the Ogg file");
        return;
    }
    // 44100 frames of 4 bytes are 176400 bytes a second; 3/16 of that is 33075, cut to 33072 to
    // end on a whole frame.
    const uint32_t segment = 33072;
    std::vector<uint8_t> ring(segment);
    for (auto _ : state) {
        uint32_t done = 0;
        while (done < segment) {
            uint32_t count = 0;
            decoder.Read(ring.data() + done, static_cast<int32_t>(segment - done), count);
            // A zero count is taken as the tone's end; the rest of the segment is then filled from
            // its start.
            if (count == 0) {
                decoder.Rewind();
                continue;
            }
            done += count;
        }
        benchmark::DoNotOptimize(ring.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * segment);
}
BENCHMARK(BM_OggSegmentDecode)->Unit(benchmark::kMicrosecond);

}  // namespace
