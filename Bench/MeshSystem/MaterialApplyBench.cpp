// Material::Apply of a material with a colour, two floats, a vector and an
// int bound to an effect's parameters and to the engine-wide set, its
// bindings built once: the per-draw copy by index.

#include "MeshSystem/Material.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderParams.h"

#include <benchmark/benchmark.h>

namespace {

using namespace Vask;

void Apply(benchmark::State& state)
{
    ShaderFX* fx = CreateEmptyShaderFX("bench material effect");
    ShaderParams& params = fx->GetParams();
    params.AddColor("Tint", 1, 1, 1, 1);
    params.AddFloat("Gloss", 8.0f);
    params.AddVector("Axis", 0, 1, 0);
    params.AddInt("Ref", 100);
    GlobalShaderParams.AddFloat("BenchShine", 0.0f);
    Material material;
    material.SetColorParam("Tint", 0.5f, 0.25f, 1.0f, 1.0f);
    material.SetFloatParam("Gloss", 12.0f);
    material.SetFloatParam("BenchShine", 2.0f);
    material.SetVectorParam("Axis", 1, 0, 0);
    material.SetIntParam("Ref", 7);
    material.SetEffect(fx);
    if (material.GetValueBindingCount() != 5) {
        state.SkipWithError("parameters not bound");
    } else {
        for (auto _ : state) {
            material.Apply();
            benchmark::ClobberMemory();
        }
    }
    material.ReleaseEffect();
    fx->Release();
}
BENCHMARK(Apply);

}  // namespace
