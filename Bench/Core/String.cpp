// Copy and comparison of engine strings, inline and on the heap.
#include "Core/String.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Times copying, assigning, appending and comparing engine strings over several lengths. TextOf
// builds the input by repeating the lower-case alphabet, so equal lengths give equal texts, and
// the inputs of the length-based cases are prepared before timing.
std::string TextOf(int64_t length)
{
    std::string text;
    for (int64_t i = 0; i < length; ++i)
        text += char('a' + i % 26);
    return text;
}

void StringCopy(benchmark::State& state)
{
    const Vask::String source(TextOf(state.range(0)).c_str());
    for (auto _ : state) {
        Vask::String copy(source);
        benchmark::DoNotOptimize(copy.c_str());
    }
}
BENCHMARK(StringCopy)->Arg(8)->Arg(31)->Arg(32)->Arg(200);

void StringAssign(benchmark::State& state)
{
    const std::string text = TextOf(state.range(0));
    // The target lives through all iterations, so later assignments write over a string that
    // already holds the same text.
    Vask::String target;
    for (auto _ : state) {
        target = text.c_str();
        benchmark::DoNotOptimize(target.c_str());
    }
}
BENCHMARK(StringAssign)->Arg(8)->Arg(31)->Arg(32)->Arg(200);

void StringAppendAcrossBoundary(benchmark::State& state)
{
    for (auto _ : state) {
        // The text grows from 26 to 36 characters, past the 31 and 32 tried above.
        Vask::String s("abcdefghijklmnopqrstuvwxyz");
        s += "0123456789";
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(StringAppendAcrossBoundary);

void StringCompare(benchmark::State& state)
{
    // Two separate strings with equal text, so no early difference can end the comparison.
    const std::string text = TextOf(state.range(0));
    const Vask::String a(text.c_str());
    const Vask::String b(text.c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(a == b);
}
BENCHMARK(StringCompare)->Arg(8)->Arg(31)->Arg(200);

void StringCompareNoCase(benchmark::State& state)
{
    std::string upper = TextOf(state.range(0));
    // This shift is valid only because TextOf yields nothing but a to z; every character then
    // differs in case.
    for (char& c : upper)
        c = char(c - 'a' + 'A');
    const Vask::String a(TextOf(state.range(0)).c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(a.EqualsNoCase(upper.c_str()));
}
BENCHMARK(StringCompareNoCase)->Arg(8)->Arg(31)->Arg(200);

}  // namespace
