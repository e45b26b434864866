// Writing and reading a chunked stream shaped like a save: many small
// chunks of scalars and short strings, nested one level.
#include "Core/ChunkReader.h"
#include "Core/FourCC.h"
#include "Core/Stream.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Compares chunk handling through file streams with a walk over a block in memory. WriteSave
// produces the file that the read benchmark consumes, one NODE chunk per object inside a single
// OBJS chunk, and the reader must follow the same field order. The memory benchmark lays out its
// own simpler block by hand and needs no file.
const uint32_t OBJS = Vask::MakeFourCC("OBJS");
const uint32_t NODE = Vask::MakeFourCC("NODE");

// The process id keeps benchmark programs running at the same time from sharing a file. Both file
// benchmarks use this path, and each removes the file when done.
std::string ScratchPath()
{
    return "/tmp/vask-bench-" + std::to_string(getpid()) + "-stream.bin";
}

// Every BeginChunk is paired with an EndChunk, inner chunks closed before the outer one. The
// writer is destroyed on return, before the caller opens or removes the file.
void WriteSave(const char* path, int objects)
{
    std::unique_ptr<Vask::StreamWriter> writer(Vask::CreateStreamWriter(Vask::STREAM_KIND_FILE, path));
    writer->BeginChunk(OBJS);
    for (int i = 0; i < objects; ++i) {
        writer->BeginChunk(NODE);
        writer->WriteInt32(i);
        writer->WriteFloat(0.5f * static_cast<float>(i));
        writer->WriteInt16(7);
        writer->WriteBool(true);
        writer->WriteString("crate_wooden_small");
        writer->EndChunk();
    }
    writer->EndChunk();
}

void BM_StreamWrite(benchmark::State& state)
{
    std::string path = ScratchPath();
    for (auto _ : state)
        WriteSave(path.c_str(), static_cast<int>(state.range(0)));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    std::remove(path.c_str());
}
BENCHMARK(BM_StreamWrite)->Arg(1000);

void BM_StreamRead(benchmark::State& state)
{
    std::string path = ScratchPath();
    WriteSave(path.c_str(), static_cast<int>(state.range(0)));
    // Kept outside the loop so that the string object is reused for every read.
    Vask::String name;
    for (auto _ : state) {
        std::unique_ptr<Vask::StreamReader> reader(Vask::CreateStreamReader(Vask::STREAM_KIND_FILE, path.c_str()));
        reader->BeginChunk();
        int64_t sum = 0;
        while (!reader->AtChunkEnd()) {
            reader->BeginChunk();
            if (reader->ChunkTag() == NODE) {
                // The reads mirror the writes in WriteSave in type and order. Adding the values to
                // the sum keeps their results in use.
                sum += reader->ReadInt32();
                sum += static_cast<int64_t>(reader->ReadFloat());
                sum += reader->ReadInt16();
                sum += reader->ReadBool();
                reader->ReadString(name);
            }
            reader->EndChunk();
        }
        reader->EndChunk();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    std::remove(path.c_str());
}
BENCHMARK(BM_StreamRead)->Arg(1000);

// Walking the same data held in memory.
void BM_MemoryChunkWalk(benchmark::State& state)
{
    std::vector<uint8_t> block;
    auto put = [&block](const void* data, size_t n) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        block.insert(block.end(), bytes, bytes + n);
    };
    // The size is not known yet, so 0 holds its place until the children have been added.
    uint32_t header[2] = {OBJS, 0};
    put(header, 8);
    for (int i = 0; i < state.range(0); ++i) {
        // The size counts the payload only: three 4-byte integers make 12, and the header brings
        // each child to 20 bytes.
        uint32_t child[2] = {NODE, 12};
        put(child, 8);
        put(&i, 4);
        put(&i, 4);
        put(&i, 4);
    }
    // The root's own 8-byte header is not counted: 1000 children give a block of 20008 bytes and a
    // size of 20000, written over the placeholder at offset 4.
    uint32_t size = static_cast<uint32_t>(block.size() - 8);
    std::copy(reinterpret_cast<uint8_t*>(&size), reinterpret_cast<uint8_t*>(&size) + 4, block.begin() + 4);
    for (auto _ : state) {
        Vask::MemoryChunk root, child;
        root.Attach(block.data());
        int64_t sum = 0;
        while (root.NextChild(child)) {
            int32_t value;
            // Only the first of the three integers is read; NextChild must still find the next
            // header after the unread eight bytes.
            child.Read(&value, 4);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MemoryChunkWalk)->Arg(1000);

}  // namespace
