// The virtual machine's hot loops: integer and float arithmetic, table
// access and calls.
#include "Script/ScriptApi.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// Runs short scripts on the interpreter, each built around one kind of work in a loop of n passes.
// RunScript loads a chunk through Read, which takes the text from a Source, and then calls the
// global run. Tables and helpers that a script needs are locals outside run, so making them is not
// timed. Items are counted as iterations times n, which gives a rate per pass of the script's
// loop.
struct Source {
    const char* text;
    bool done;
};

// lua_load asks for pieces until it gets null. The whole text goes out on the first call, and done
// makes the next one end the chunk.
const char* Read(lua_State*, void* data, size_t* size)
{
    Source* s = static_cast<Source*>(data);
    if (s->done) return nullptr;
    s->done = true;
    *size = strlen(s->text);
    return s->text;
}

// Loads and runs a chunk that defines the global function "run", then calls
// run(n) once per iteration.
void RunScript(benchmark::State& state, const char* code, int n)
{
    lua_State* L = lua_open();
    Source src{code, false};
    if (lua_load(L, Read, &src, "=bench") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    for (auto _ : state) {
        lua_pushstring(L, "run");
        lua_gettable(L, LUA_GLOBALSINDEX);
        lua_pushnumber(L, n);
        if (lua_pcall(L, 1, 1, 0) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(state.iterations() * n);
    lua_close(L);
}

void BM_IntegerArithmetic(benchmark::State& state)
{
    RunScript(state,
              "function run(n) local s = 0 for i = 1, n do s = s + i * 3 - i / 2 end return s end",
              10000);
}
BENCHMARK(BM_IntegerArithmetic);

void BM_FloatArithmetic(benchmark::State& state)
{
    RunScript(state,
              "function run(n) local s = 0.0 local x = 1.5 for i = 1, n do s = s + x * 0.5 - x / 3.0 end return n end",
              10000);
}
BENCHMARK(BM_FloatArithmetic);

// The index needs whole-number division, since a fractional key would find nil. It then runs from
// 1 to 910, inside the 1000 entries filled.
void BM_TableAccess(benchmark::State& state)
{
    RunScript(state,
              "local t = {} for i = 1, 1000 do t[i] = i end local p = {x = 1, y = 2} "
              "function run(n) local s = 0 for i = 1, n do s = s + t[i / 11 + 1] + p.x p.y = s end return s end",
              10000);
}
BENCHMARK(BM_TableAccess);

// add is a local that run captures, so the loop does no global lookup for it.
void BM_Calls(benchmark::State& state)
{
    RunScript(state,
              "local function add(a, b) return a + b end "
              "function run(n) local s = 0 for i = 1, n do s = add(s, i) end return s end",
              10000);
}
BENCHMARK(BM_Calls);

// obj lives outside run, so v keeps growing from one iteration to the next.
void BM_MethodCallsAndClosures(benchmark::State& state)
{
    RunScript(state,
              "local obj = {v = 0} function obj:inc(d) self.v = self.v + d return self.v end "
              "function run(n) local s = 0 for i = 1, n do local f = function() return i end s = obj:inc(f()) end return s end",
              10000);
}
BENCHMARK(BM_MethodCallsAndClosures);

}  // namespace
