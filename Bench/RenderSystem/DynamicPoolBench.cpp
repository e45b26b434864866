// Appends to the dynamic vertex pool within frames: the no-overwrite locks of
// immediate primitives and of dynamic renderable buffers.
#include "SharedDevice.h"

#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/VertexPool.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using RenderBench::g_device;

// Raw appends of 64 vertices of 24 bytes each, range(0) per frame.
void BM_DynamicPoolAppendsPerFrame(benchmark::State& state)
{
    Vask::RenderServer* server = g_device.server;
    server->CreatePools();
    Vask::VertexPool* pool = server->GetDynamicVertexPool();
    Vask::VertexBuffer* range = pool->Alloc(1, 1);
    const int appends = static_cast<int>(state.range(0));
    uint8_t vertices[64 * 24] = {};
    for (auto _ : state) {
        server->BeginScene();
        for (int i = 0; i < appends; ++i) {
            range->m_iStride = 24;
            range->m_iCount = 64;
            void* data = pool->Lock(range);
            if (data)
                std::memcpy(data, vertices, sizeof(vertices));
            pool->Unlock(range);
        }
        server->EndScene();
    }
    state.SetItemsProcessed(state.iterations() * appends);
    range->Release();
}
BENCHMARK(BM_DynamicPoolAppendsPerFrame)->Arg(64)->Arg(512);

// Dynamic renderable buffers of format 2 built from client arrays and drawn
// twice a frame (the second draw reuses the first upload).
void BM_DynamicBuffersDrawnPerFrame(benchmark::State& state)
{
    Vask::RenderServer* server = g_device.server;
    const int count = static_cast<int>(state.range(0));
    std::vector<float> positions(64 * 3, 0.0f), uvs(64 * 2, 0.0f);
    std::vector<uint32_t> colours(64, 0xFFFFFFFFu);
    std::vector<Vask::RenderableBuffer*> buffers;
    for (int i = 0; i < count; ++i) {
        Vask::RenderableBuffer* buffer = Vask::NewRenderBuffer(0, 2, 64, 0);
        buffer->SetVertexArray(Vask::SOURCE_POSITION, positions.data());
        buffer->SetVertexArray(Vask::SOURCE_DIFFUSE, colours.data());
        buffer->SetVertexArray(Vask::SOURCE_UV0, uvs.data());
        buffer->m_primitiveType = D3DPT_TRIANGLELIST;
        buffer->m_iPrimitiveCount = 21;
        buffers.push_back(buffer);
    }
    // One frame first: the device builds its programs for the format.
    server->BeginScene();
    buffers[0]->Draw();
    server->EndScene();
    for (auto _ : state) {
        server->BeginScene();
        for (Vask::RenderableBuffer* buffer : buffers) {
            buffer->Draw();
            buffer->Draw();
        }
        server->EndScene();
    }
    state.SetItemsProcessed(state.iterations() * count);
    for (Vask::RenderableBuffer* buffer : buffers)
        buffer->Release();
}
BENCHMARK(BM_DynamicBuffersDrawnPerFrame)->Arg(64);

}  // namespace
