// Key and block searches of the text-script tokenizer over a script shaped
// like an effect file: top-level keys, blocks with keys and nested blocks.
#include "Core/TextScript.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

struct SampleLines {
    SampleLines()
    {
        for (int i = 0; i < 100; ++i)
            texts.push_back("Key" + std::to_string(i) + " = " + std::to_string(i) + ".5 // value");
        for (int b = 0; b < 40; ++b) {
            texts.push_back("Technique \"T" + std::to_string(b) + "\"");
            texts.push_back("{");
            for (int k = 0; k < 10; ++k)
                texts.push_back("\tInner" + std::to_string(k) + " 1 2 3");
            texts.push_back("\tPass");
            texts.push_back("\t{");
            for (int k = 0; k < 10; ++k)
                texts.push_back("\t\tState" + std::to_string(k) + " = <1, 0, 0, 1>");
            texts.push_back("\t}");
            texts.push_back("}");
        }
        texts.push_back("LastKey 42;");
        for (const auto& text : texts)
            pointers.push_back(text.c_str());
    }
    std::vector<std::string> texts;
    std::vector<const char*> pointers;
};

const SampleLines& Sample()
{
    static SampleLines lines;
    return lines;
}

void Load(Vask::TextScript& script)
{
    const SampleLines& lines = Sample();
    script.SetLines(const_cast<const char**>(lines.pointers.data()), static_cast<uint32_t>(lines.pointers.size()));
}

// The worst case: a key after every block, found from the whole script.
void BM_FindKeyAfterAllBlocks(benchmark::State& state)
{
    Vask::TextScript script;
    Load(script);
    for (auto _ : state) {
        bool found = script.FindKey("lastkey", nullptr);
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(script.GetInt(0));
    }
}
BENCHMARK(BM_FindKeyAfterAllBlocks);

// A key among the first top-level lines.
void BM_FindKeyNearStart(benchmark::State& state)
{
    Vask::TextScript script;
    Load(script);
    for (auto _ : state) {
        bool found = script.FindKey("Key10", nullptr);
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(script.GetFloat(1));
    }
}
BENCHMARK(BM_FindKeyNearStart);

// Reading every key of one kind of a block body with FindNextKey.
void BM_FindNextKeyInBlock(benchmark::State& state)
{
    Vask::TextScript script;
    Load(script);
    Vask::LineRange technique, pass;
    script.FindBlock("Technique", technique, nullptr, nullptr, 20);
    script.FindBlock("Pass", pass, nullptr, &technique, 1);
    for (auto _ : state) {
        script.SetKeyRange(&pass);
        int found = 0;
        while (script.FindNextKey("State9"))
            ++found;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FindNextKeyInBlock);

// Visiting every top-level block with FindNextBlock.
void BM_FindNextBlockAll(benchmark::State& state)
{
    Vask::TextScript script;
    Load(script);
    char value[64];
    for (auto _ : state) {
        script.SetBlockRange(nullptr);
        Vask::LineRange body;
        int found = 0;
        while (script.FindNextBlock("technique", body, value))
            ++found;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FindNextBlockAll);

}  // namespace
