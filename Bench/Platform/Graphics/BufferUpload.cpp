// Lock and upload throughput of dynamic and managed buffers and of textures.
#include "BenchDevice.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using GfxBench::Bench;

void DynamicBufferAppend(benchmark::State& state)
{
    IDirect3DDevice9* dev = Bench().device;
    const UINT size = 4u << 20, chunk = static_cast<UINT>(state.range(0));
    IDirect3DVertexBuffer9* buffer = nullptr;
    // The no-overwrite and discard locks below are meant for dynamic buffers, and those cannot
    // live in the managed pool.
    dev->CreateVertexBuffer(size, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &buffer, nullptr);
    const std::vector<uint8_t> source(chunk, 0x5A);
    UINT offset = 0;
    for (auto _ : state) {
        // No-overwrite promises that data already handed over stays untouched, so the lock need
        // not wait for the device. That holds because offset only moves forward until the wrap.
        DWORD flags = D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK;
        // A chunk that ends exactly at the buffer's end still fits. With 1,024-byte chunks the 4
        // MiB take 4,096 appends, and the next one starts again at 0 with a discard, which gives
        // up the old contents.
        if (offset + chunk > size) {
            offset = 0;
            flags = D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK;
        }
        void* data = nullptr;
        buffer->Lock(offset, chunk, &data, flags);
        std::memcpy(data, source.data(), chunk);
        buffer->Unlock();
        offset += chunk;
    }
    buffer->Release();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * chunk);
}
BENCHMARK(DynamicBufferAppend)->Arg(1024)->Arg(64 * 1024);

void ManagedBufferUpdate(benchmark::State& state)
{
    IDirect3DDevice9* dev = Bench().device;
    const UINT size = 1u << 20, chunk = static_cast<UINT>(state.range(0));
    IDirect3DVertexBuffer9* buffer = nullptr;
    dev->CreateVertexBuffer(size, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &buffer, nullptr);
    const std::vector<uint8_t> source(chunk, 0xA5);
    UINT offset = 0;
    for (auto _ : state) {
        // The wrap needs no discard here: a managed buffer is locked without usage hints, at the
        // start as anywhere else.
        if (offset + chunk > size)
            offset = 0;
        void* data = nullptr;
        buffer->Lock(offset, chunk, &data, D3DLOCK_NOSYSLOCK);
        std::memcpy(data, source.data(), chunk);
        buffer->Unlock();
        offset += chunk;
    }
    buffer->Release();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * chunk);
}
BENCHMARK(ManagedBufferUpdate)->Arg(1024)->Arg(64 * 1024);

void TextureUpload(benchmark::State& state)
{
    IDirect3DDevice9* dev = Bench().device;
    const UINT edge = static_cast<UINT>(state.range(0));
    // The second argument picks the whole path: a dynamic texture in the default pool locked with
    // discard, or a managed one locked without flags.
    const DWORD usage = state.range(1) ? D3DUSAGE_DYNAMIC : 0;
    IDirect3DTexture9* texture = nullptr;
    dev->CreateTexture(edge, edge, 1, usage, D3DFMT_A8R8G8B8, usage ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, &texture,
                       nullptr);
    uint32_t value = 0;
    for (auto _ : state) {
        D3DLOCKED_RECT locked{};
        texture->LockRect(0, &locked, nullptr, usage ? D3DLOCK_DISCARD : 0);
        for (UINT y = 0; y < edge; ++y) {
            // Pitch is in bytes and may be larger than edge * 4, so the row is found by byte
            // arithmetic before the cast.
            auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch);
            for (UINT x = 0; x < edge; ++x)
                row[x] = value;
        }
        texture->UnlockRect(0);
        // A new value each time keeps successive uploads from being identical.
        ++value;
    }
    texture->Release();
    // Four bytes a texel: an edge of 256 makes 262,144 bytes an iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * edge * edge * 4);
}
BENCHMARK(TextureUpload)->Args({256, 0})->Args({256, 1})->Args({1024, 0});

}  // namespace
