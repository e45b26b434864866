// The renderer's expansion of 30,000 rain drops into view-space quads, as
// screen-aligned squares (the usual view) and as camera-facing quads (a view
// steeply up or down).
#include "Core/Random.h"
#include "EffectSystem/ParticleRenderer.h"
#include "World/Camera.h"
#include "EffectSystem/RainEffect.h"
#include "World/TerrainWorldServices.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace Vask;

// Open sky: no cover, no ground.
class OpenSky : public TerrainWorldServices {
public:
    WorldQuery* GetWorldQuery() override { return nullptr; }
    bool IsBoxCovered(const BoundingBox*) override { return false; }
    // Owns what it is handed: the effect is deleted, so it has to come from new.
    void RemoveWeather(WeatherEffect* weather) override { delete weather; }
};

void BM_ExpandRainDrops(benchmark::State& state)
{
    SeedRandom(1);
    OpenSky sky;
    RainEffect rain(&sky, nullptr);
    rain.Init();
    RainDrops& drops = rain.GetDrops();
    // Set after Init and before the single Step that fills the list. The rate times the step of
    // 0.25 is 250000, far above the 29999 drops required below, and the lifetime is far longer
    // than the step.
    drops.m_fLifetime = 1000.0f;
    drops.m_fRate = 1000000.0f;
    const Vec3 centre{0.0f, 0.0f, 0.0f};
    Camera camera;
    camera.m_iAxisMode = 0;
    camera.m_vPosition = Vec3{0.0f, 20.0f, -50.0f};
    // Both directions have length 1 (0.8 squared plus 0.6 squared is 1). Argument 0 looks level,
    // argument 1 steeply down.
    camera.m_vDirection = state.range(0) ? Vec3{0.0f, -0.8f, 0.6f} : Vec3{0.0f, 0.0f, 1.0f};
    // Brings the camera up to date with the fields set above, before Step and WriteQuads use it.
    camera.Update();
    rain.Step(&centre, 0.25f, &camera);
    const int32_t count = drops.GetLiveCount();
    if (count < 29999) {
        state.SkipWithError("the rain is not full");
        return;
    }
    // Four vertices a drop, so 30000 drops need 120000. Allocated once, outside the timed loop.
    std::vector<ParticleVertex> vertices(static_cast<size_t>(count) * 4);
    for (auto _ : state) {
        int32_t written = 0;
        ParticleRenderer::WriteQuads(drops, camera, drops.GetLiveHead(), vertices.data(), count, &written);
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(written);
    }
    state.SetItemsProcessed(state.iterations() * count);
    // The label tells which kind of quad the drops really took, rather than deriving it from the
    // argument.
    state.SetLabel(drops.IsBillboard() ? "screen quads" : "camera-facing quads");
}
BENCHMARK(BM_ExpandRainDrops)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
