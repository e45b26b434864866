// One update of a standard particle system of 10,000 particles that uses
// every track: size, colour, both velocities (the first turned by the
// transform), attraction with its point and strength tracks, jitter, the
// emitter's rotation, scale and offset, and the system's alpha, rate,
// lifetime and emit tracks.
#include "Core/Random.h"
#include "Core/VScriptMemoryStream.h"
#include "EffectSystem/EffectStd.h"
#include "EffectSystem/EffectSystem.h"
#include "EffectSystem/ParticleSystem.h"
#include "EffectWriter.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace Vask;

// The capacity is one above the 10000 live particles the benchmark insists on before it starts
// timing. The keys of rotation, scale and attractpoint run up to 1000, the effect's duration,
// while those of colour, size and both velocities run from 0 to 1.
const char* const EFFECT = R"(effect BNCH
duration 1000
system all
    capacity 10001
    flags 0x8C005E
    rate 20000
    animate 0.25 loop
    grid 4 4
    lifetime 1000000
    jitter 0.01 0.01 0.01
    shape sphere
    radius 2
    track rotation
        0 0 0 0
        1000 0 100 0
    end
    track scale
        0 1 1 1
        1000 2 2 2
    end
    track offset
        0 0 1 0
    end
    track attractpoint
        0 0 10 0
        1000 0 20 0
    end
    track attractstrength
        0 0.001 0.001 0.001 spread 0.001 0.001 0.001
        1 0.002 0.002 0.002
    end
    track colour
        0 255 255 255 0 spread 20 20 20 20
        0.5 200 180 160 255
        1 100 100 100 0
    end
    track size
        0 0.2 spread 0.1
        1 1.5 spread 0.3
    end
    track velocity smooth
        0 0 0.1 0 spread 0.05 0.05 0.05 flags 3
        0.5 0 0.2 0 spread 0.05 0.05 0.05 flags 3
        1 0 0.05 0
    end
    track velocity2
        0 0.01 0 0
        1 0 0 0.01
    end
    track alpha
        0 1
    end
    track rate
        0 20000
    end
    track lifetime
        0 1000000
    end
    track emit
        0 0 0.5 0
    end
end
)";

void BM_UpdateTenThousandParticles(benchmark::State& state)
{
    EffectSystem effects(1u);
    // A fixed seed before the effect is loaded and filled, so that the random spreads come out the
    // same in every run.
    SeedRandom(1);
    std::vector<uint8_t> file;
    std::string error;
    if (!Tools::CompileEffectText(EFFECT, file, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    VScriptMemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
    // Load expects the stream 16 bytes into the compiled file.
    stream.Seek(16, 0);
    EffectStd effect;
    // The count is checked along with the load because the first system is used below without
    // another look.
    if (!effect.Load(&stream) || effect.m_nSystems != 1) {
        state.SkipWithError("the effect did not load");
        return;
    }
    ParticleSystemInstance* system = effect.m_apSystems[0]->CreateInstance(0);
    Matrix transform;
    transform.SetTranslationXYZ(5.0f, 0.0f, 5.0f);
    float clock = 0.0f;
    // This untimed update at clock 0 fills the system. The loop then measures updates of a full
    // system only, which the check for exactly 10000 makes sure of.
    system->Update(&transform, clock, 1.0f);
    if (system->GetLiveCount() != 10000) {
        state.SkipWithError("the system is not full");
        return;
    }
    for (auto _ : state) {
        // The clock moves on by a thirtieth each time, as at 30 frames a second, so no timed
        // update repeats the moment of the one before.
        clock += 1.0f / 30.0f;
        system->Update(&transform, clock, 1.0f);
        benchmark::DoNotOptimize(system->GetLiveHead()->draw);
    }
    // Counts particles, not updates: 100 iterations with 10000 live ones report 1000000 items.
    state.SetItemsProcessed(state.iterations() * system->GetLiveCount());
    system->Release();
}
BENCHMARK(BM_UpdateTenThousandParticles)->Unit(benchmark::kMicrosecond);

}  // namespace
