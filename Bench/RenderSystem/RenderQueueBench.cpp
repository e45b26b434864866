// A frame of the render manager: a few thousand items added, sorted by state
// and drawn through the queues.
#include "SharedDevice.h"

#include "RenderSystem/MeshServices.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/RenderStateBlock.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/ShaderFXRenderPass.h"
#include "RenderSystem/VertexFormat.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using RenderBench::g_device;

// Measures a frame of render queue work, once with submitting and sorting alone and once with
// drawing as well. Scene holds the passes, buffers, materials and matrices; Submit resets the
// manager and fills its opaque queue with items that point into the scene, and the benchmarks then
// sort and, in the second case, render. BenchMaterial is an opaque white material with no effect
// and a null texture. Since the items hold plain pointers, each benchmark destroys the manager
// before it releases the scene.
class BenchMaterial final : public Vask::RenderMaterial {
public:
    uint32_t GetFlags() const override { return 0; }
    int32_t GetBlendMode() const override { return Vask::MATERIAL_OPAQUE; }
    uint32_t GetColor() const override { return 0xFFFFFFFF; }
    Vask::Texture* GetFirstTexture() const override { return texture; }
    Vask::ShaderFX* GetEffect() const override { return nullptr; }
    int32_t GetAlphaRef() const override { return 0; }
    float GetSpecularStrength() const override { return 0.0f; }
    float GetSpecularGloss() const override { return 0.0f; }
    uint32_t GetSpecularKey() const override { return 0; }
    void Apply() override {}
    void RefreshParams() override {}
    Vask::Texture* texture = nullptr;
};

// Passes and buffers are given back by Release, which the benchmark has to call; the other members
// are held by value. Submit hands out addresses of materials, worlds and camera, so a scene must
// stay in place while a frame is in use.
struct Scene {
    std::vector<Vask::ShaderFXRenderPass*> passes;
    std::vector<Vask::RenderableBuffer*> buffers;
    std::vector<BenchMaterial> materials{16};
    std::vector<Vask::Matrix> worlds;
    Vask::Matrix camera;
    float positions[9] = {-0.1f, -0.1f, 0.5f, -0.1f, 0.1f, 0.5f, 0.1f, -0.1f, 0.5f};
    uint32_t colours[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    float uvs[6] = {};
    uint16_t indices[3] = {0, 1, 2};

    // Without buffers, Submit gives each item a null buffer, which is enough for sorting. The
    // drawing benchmark creates the server's pools before it asks for buffers here.
    void Build(bool withBuffers)
    {
        camera.SetIdentity();
        for (int i = 0; i < 8; ++i) {
            auto* block = new Vask::RenderStateBlock();
            block->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            auto* pass = new Vask::ShaderFXRenderPass();
            pass->AddTechnique("plain", block);
            passes.push_back(pass);
        }
        for (int i = 0; withBuffers && i < 32; ++i) {
            Vask::RenderableBuffer* buffer = Vask::NewRenderBuffer(0, 2, 3, 3);
            buffer->SetVertexArray(Vask::SOURCE_POSITION, positions);
            buffer->SetVertexArray(Vask::SOURCE_DIFFUSE, colours);
            buffer->SetVertexArray(Vask::SOURCE_UV0, uvs);
            buffer->SetIndexArray(indices);
            buffer->m_iPrimitiveCount = 1;
            buffers.push_back(buffer);
        }
        // Sized before any address is taken, since growing the vector later would move the
        // matrices that items point to.
        worlds.resize(512);
        // 7 and 13 share no factor, so the pairs of x and z repeat only after 91 matrices: index
        // 20 gets x 0.6 and z 7.
        for (size_t i = 0; i < worlds.size(); ++i)
            worlds[i].SetTranslationXYZ(static_cast<float>(i % 7) * 0.1f, 0.0f, static_cast<float>(i % 13));
    }

    void Release()
    {
        for (auto* buffer : buffers)
            buffer->Release();
        for (auto* pass : passes)
            pass->Release();
    }

    // One frame's items, spread over passes, materials, buffers and nodes.
    void Submit(Vask::RenderManager& manager, int count)
    {
        manager.Reset();
        manager.SetTransforms(&camera, &camera, nullptr);
        Vask::RenderQueue* queue = manager.GetQueue(Vask::QUEUE_OPAQUE);
        Vask::RenderInstance* record = nullptr;
        for (int i = 0; i < count; ++i) {
            // Four items in a row share a record and, through i / 4 below, a world matrix: items 8
            // to 11 take the third record and worlds[2].
            if (i % 4 == 0) {
                record = manager.NewInstance();
                if (record)
                    record->viewProjection = manager.viewProjection;
            }
            Vask::RenderItem* item = queue->NewItem();
            if (!item)
                break;
            // The unsigned product wraps at 32 bits and scatters neighbouring indices; each choice
            // below takes its own shift of it. It depends on i alone, so every frame submits the
            // same mix. For i = 1 this gives pass 1, material 7, buffer 23 and depth 235.
            const unsigned k = static_cast<unsigned>(i) * 2654435761u;
            item->pass = passes[(k >> 8) % passes.size()];
            item->material = &materials[(k >> 12) % materials.size()];
            // The test comes first because the size of an empty list would make the modulus divide
            // by zero.
            item->buffer = buffers.empty() ? nullptr : buffers[(k >> 16) % buffers.size()];
            item->world = &worlds[static_cast<size_t>(i / 4) % worlds.size()];
            item->instance = record;
            item->depth = static_cast<float>((k >> 4) % 1000);
        }
        manager.CountMesh();
    }
};

// range(0) is the number of items and range(1) the sort mode. Submitting again in each iteration
// gives the sort a freshly filled queue instead of one already in order, so the time covers both.
void BM_SubmitAndSortPerFrame(benchmark::State& state)
{
    Scene scene;
    scene.Build(false);
    auto manager = std::make_unique<Vask::RenderManager>(false);
    const int count = static_cast<int>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    for (auto _ : state) {
        scene.Submit(*manager, count);
        manager->SortQueues(Vask::QUEUE_ALL, mode);
        benchmark::DoNotOptimize(manager->GetQueue(Vask::QUEUE_OPAQUE)->GetOrder(0));
    }
    state.SetItemsProcessed(state.iterations() * count);
    manager.reset();
    scene.Release();
}
BENCHMARK(BM_SubmitAndSortPerFrame)->Args({4000, Vask::SORT_DEPTH})->Args({4000, Vask::SORT_STATE});

// The time covers submitting and sorting too; only the rendering stands between BeginScene and
// EndScene.
void BM_SubmitSortAndDrawPerFrame(benchmark::State& state)
{
    Vask::RenderServer* server = g_device.server;
    server->CreatePools();
    Scene scene;
    scene.Build(true);
    auto manager = std::make_unique<Vask::RenderManager>(false);
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        scene.Submit(*manager, count);
        manager->SortQueues(Vask::QUEUE_ALL, Vask::SORT_STATE);
        server->BeginScene();
        manager->Render(Vask::QUEUE_ALL);
        server->EndScene();
    }
    state.SetItemsProcessed(state.iterations() * count);
    manager.reset();
    scene.Release();
}
BENCHMARK(BM_SubmitSortAndDrawPerFrame)->Arg(2000);

}  // namespace
