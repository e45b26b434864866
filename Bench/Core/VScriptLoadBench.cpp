// Reading a large value tree in both file versions: 0x100 (a counting pass
// and a filling pass) and 0x101 (totals in the header, one pass).
#include "Core/VScript.h"
#include "Core/VScriptBuilder.h"
#include "Core/VScriptMemoryStream.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// About 20,000 nodes with typical attributes: names, a float triple, an
// integer, a flag and a text, as in object templates and UI windows.
std::vector<uint8_t> MakeVersion100()
{
    Vask::VScriptBuilderNode root;
    root.AddAttribute("attributesClass")->AddString("Bench");
    // Each of the 200 groups gets 100 items, so the items alone make 20000 nodes and the groups
    // another 200.
    for (int g = 0; g < 200; ++g) {
        Vask::VScriptBuilderNode* group = root.AddChild("Group", ("group" + std::to_string(g)).c_str());
        for (int i = 0; i < 100; ++i) {
            Vask::VScriptBuilderNode* item = group->AddChild("Item", ("item" + std::to_string(i)).c_str());
            Vask::VScriptBuilderAttribute* position = item->AddAttribute("Position");
            position->AddFloat(float(i));
            position->AddFloat(float(g));
            position->AddFloat(0.5f);
            item->AddAttribute("Count")->AddInt(i * g);
            item->AddAttribute("Enabled")->AddBool((i & 1) != 0);
            item->AddAttribute("Description")->AddString("a description long enough to live on the heap");
        }
    }
    // The builder saves to a path, so the bytes go through a temporary file; the process id in its
    // name keeps two runs at once from writing the same one.
    std::string path = "/tmp/vscript_bench_" + std::to_string(getpid()) + ".vaskvs";
    root.Save(path.c_str());
    std::vector<uint8_t> bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        // An int rather than a char, so that a data byte 0xFF is not taken for EOF.
        int c;
        while ((c = std::fgetc(file)) != EOF)
            bytes.push_back(uint8_t(c));
        std::fclose(file);
    }
    std::remove(path.c_str());
    return bytes;
}

// The same tree with the version 0x101 header carrying the totals.
std::vector<uint8_t> MakeVersion101(const std::vector<uint8_t>& v100)
{
    Vask::VScriptMemoryStream stream(v100.data(), uint32_t(v100.size()));
    // Reading begins after the first four bytes, so the stream is moved there first, here as in
    // ReadTree. The tree is read only to learn the three totals the new header needs.
    stream.Seek(4, 0);
    Vask::VScript doc;
    doc.Read(&stream);
    // The first eight bytes stay but for the version's low byte: stored low byte first, 0x100 is
    // 00 01 00 00, and setting byte 4 to 01 makes it 0x101.
    std::vector<uint8_t> bytes(v100.begin(), v100.begin() + 8);
    bytes[4] = 0x01;
    // Nodes, attributes, values, in this order, four bytes each with the lowest first: 20000
    // (0x4E20) becomes 20 4E 00 00. The tree's data thus moves from byte 8 to byte 20.
    for (int32_t total : {doc.GetNodePoolSize(), doc.GetAttributePoolSize(), doc.GetValuePoolSize()})
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(uint32_t(total) >> (8 * i)));
    bytes.insert(bytes.end(), v100.begin() + 8, v100.end());
    return bytes;
}

void ReadTree(benchmark::State& state, const std::vector<uint8_t>& bytes)
{
    // One document takes every read, so from the second iteration on the time includes replacing
    // the tree of the read before.
    Vask::VScript doc;
    for (auto _ : state) {
        // Reading moves the stream's position, so each iteration starts with a new stream over the
        // same bytes.
        Vask::VScriptMemoryStream stream(bytes.data(), uint32_t(bytes.size()));
        stream.Seek(4, 0);
        if (!doc.Read(&stream)) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("the tree did not load");
            break;
        }
        benchmark::DoNotOptimize(doc.childCount);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["nodes"] = double(doc.GetNodePoolSize());
}

const std::vector<uint8_t>& Version100()
{
    // Built at the first call and kept: both benchmarks share the bytes, and the building stays
    // outside the timed loop.
    static const std::vector<uint8_t> bytes = MakeVersion100();
    return bytes;
}

void BM_ReadVersion100(benchmark::State& state)
{
    ReadTree(state, Version100());
}

void BM_ReadVersion101(benchmark::State& state)
{
    static const std::vector<uint8_t> bytes = MakeVersion101(Version100());
    ReadTree(state, bytes);
}

BENCHMARK(BM_ReadVersion100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadVersion101)->Unit(benchmark::kMillisecond);

}  // namespace
