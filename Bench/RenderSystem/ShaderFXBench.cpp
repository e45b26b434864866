// The per-frame work of the effects: applying a technique's state blocks for
// a run of items the way the render queue does (state block, textures,
// parameter bindings, per-item and light constants), and looking a shared
// effect up by name.
#include "SharedDevice.h"

#include "Core/TextScript.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/RenderStateBlock.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderFXRenderPass.h"
#include "RenderSystem/ShaderGlobals.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using RenderBench::g_device;
std::string g_effectFolder;

const char* const EFFECT = "public\r\n{\r\n    vector4 BenchTint = <1, 1, 1, 1>\r\n    int BenchRef = 64\r\n}\r\n"
                           "renderingpass lit\r\n{\r\n    Technique fixed\r\n    {\r\n        Pass\r\n        {\r\n"
                           "            ALPHATESTENABLE = TRUE\r\n            ALPHAREF = BenchRef\r\n"
                           "            Texture[0] = <diffuse>\r\n            COLOROP[0] = MODULATE\r\n"
                           "            MAGFILTER[0] = LINEAR\r\n"
                           "            VertexShaderConstant[10] = LightPosition(2)\r\n"
                           "            VertexShaderConstant[20] = fx_vs_constantsF(0,4)\r\n"
                           "            PixelShaderConstant[0] = <BenchTint>\r\n        }\r\n"
                           "        Pass\r\n        {\r\n            ZWRITEENABLE = FALSE\r\n"
                           "            Texture[1] = null\r\n        }\r\n    }\r\n}\r\n";

bool WriteEffect()
{
    char pattern[] = "/tmp/vask-shaderfx-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return false;
    g_effectFolder = pattern;
    Vask::VFS_AddUserFolder(g_effectFolder.c_str());
    g_device.root->SetPathAlias("fxbench", (g_effectFolder + "/").c_str());
    FILE* file = std::fopen((g_effectFolder + "/bench.sha").c_str(), "wb");
    if (!file)
        return false;
    std::fputs(EFFECT, file);
    std::fclose(file);
    return true;
}

// range(0) items drawn with one two-block technique; every 8th item brings a
// new texture and light context, as neighbouring items of one material do.
void BM_TechniqueAppliedForItems(benchmark::State& state)
{
    Vask::ShaderFX* fx = Vask::LoadShaderFX("fxbench:bench.sha");
    Vask::ShaderFXTechnique* technique = fx ? fx->GetPass(0)->GetCurrentTechnique() : nullptr;
    if (!technique) {
        state.SkipWithError("the effect did not compile");
        return;
    }
    const int items = static_cast<int>(state.range(0));
    float constants[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float lights[16] = {};
    const float* tables[4] = {lights, lights, lights, lights};
    for (auto _ : state) {
        for (int32_t b = 0; b < technique->GetPassCount(); ++b) {
            Vask::RenderStateBlock* block = technique->GetPass(b);
            block->Apply();
            for (int i = 0; i < items; ++i) {
                const bool changed = (i & 7) == 0;
                if (block->GetFlags() & Vask::RSB_GLOBAL_VS_CONSTANTS) {
                    Vask::GlobalVSConstants = Vask::ShaderConstantTable{constants, 4};
                    block->SetGlobalVSConstants();
                }
                block->BindTextures(changed);
                if (block->GetFlags() & Vask::RSB_LIGHTS) {
                    Vask::CurrentLightData = tables;
                    Vask::CurrentLightCount = 2;
                    block->SetLightVSConstants(changed ? 15u : 0u);
                    block->SetLightPSConstants(changed ? 15u : 0u);
                }
            }
        }
    }
    Vask::CurrentLightData = nullptr;
    Vask::CurrentLightCount = 0;
    Vask::GlobalVSConstants = Vask::ShaderConstantTable{};
    state.SetItemsProcessed(state.iterations() * items);
    fx->Release();
}
BENCHMARK(BM_TechniqueAppliedForItems)->Arg(64)->Arg(512);

// A shared effect found by its alias name, taken and given back.
void BM_EffectLookupByName(benchmark::State& state)
{
    Vask::ShaderFX* held = Vask::LoadShaderFX("fxbench:bench.sha");
    for (auto _ : state) {
        Vask::ShaderFX* fx = Vask::LoadShaderFX("fxbench:bench.sha");
        benchmark::DoNotOptimize(fx);
        fx->Release();
    }
    state.SetItemsProcessed(state.iterations());
    if (held)
        held->Release();
}
BENCHMARK(BM_EffectLookupByName);

// The effect file, written once the device is open.
struct EffectStep : VaskBench::ProgramStep {
    bool SetUp() override { return WriteEffect(); }
    void TearDown() override
    {
        std::error_code error;
        std::filesystem::remove_all(g_effectFolder, error);
    }
} s_EffectStep;

}  // namespace
