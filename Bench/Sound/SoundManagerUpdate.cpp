// The sound manager's frame with 500 effects, most of them out of range
// (virtual): the per-frame cost a busy level pays.
#include "BenchSoundFiles.h"
#include "Sound/SoundManager.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Starts 500 plays of one looped effect at fixed places, then times Update alone while the
// listener circles the origin.
void BM_SoundManagerUpdate500(benchmark::State& state)
{
    VaskBench::SoundFolder folder;
    folder.PutTone("loop.wav", 1.0f, 22050, 1);
    folder.PutTone("shot.wav", 0.5f, 22050, 1);
    Vask::UseLoopbackAudio(44100);
    {
        // The enclosing block destroys the manager before the closing UseLoopbackAudio(0) call and
        // before the folder is removed.
        Vask::SoundManager manager;
        if (!manager.Initialize(nullptr, 0, 255)) {
            state.SkipWithError("no sound device");
            Vask::UseLoopbackAudio(0);
            return;
        }
        const int32_t bank = manager.AddBank("bench");
        const Vask::String loop[1] = {"loop.wav"};
        Vask::SoundEffectSettings settings;
        // Unlooped, the one-second sound could end during the timed frames and the load would
        // shrink.
        settings.flags = Vask::SOUND_DESC_LOOPED;
        settings.audio = loop;
        settings.audioCount = 1;
        settings.minDistance = 2.0f;
        settings.maxDistance = 40.0f;
        const int32_t looped = manager.AddEffectDesc("loop", settings, 0, bank);
        // 450 far away on a ring, 50 close to the listener.
        for (int i = 0; i < 500; ++i) {
            const float angle = static_cast<float>(i) * 0.1f;
            // Sound 449 lies at 649, sound 450 at 5 and sound 459 at 14. The listener stays 1 unit
            // from the origin, so none crosses the maxDistance of 40.
            const float radius = i < 450 ? 200.0f + static_cast<float>(i) : 5.0f + static_cast<float>(i % 10);
            const Vask::Vec3 at{radius * std::cos(angle), 0.0f, radius * std::sin(angle)};
            manager.PlaySound(looped, &at);
        }
        Vask::ListenerRecord* listener = manager.GetListenerRecord();
        float t = 0.0f;
        for (auto _ : state) {
            t += 1.0f / 60.0f;
            // One turn takes about 377 iterations, so the distances change before every Update.
            listener->params.position = Vask::Vec3{std::sin(t), 0.0f, std::cos(t)};
            manager.Update(1.0f / 60.0f);
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 500);
    }
    Vask::UseLoopbackAudio(0);
}
BENCHMARK(BM_SoundManagerUpdate500)->Unit(benchmark::kMicrosecond);

}  // namespace
