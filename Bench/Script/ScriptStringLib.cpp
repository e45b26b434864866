// The string library on longer texts: format with integer and float
// conversions, and gsub with string and function replacements.
#include "Script/ScriptAux.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

// Defines run() from the code and calls it once per iteration.
void RunScript(benchmark::State& state, const char* code)
{
    lua_State* L = lua_open();
    luaopen_base(L);
    luaopen_string(L);
    luaopen_table(L);
    // Drops whatever the library openers left on the stack.
    lua_settop(L, 0);
    // Loading only compiles the chunk; the call executes it, which defines run and any globals
    // beside it. Either failure leaves its message on top, and it is read before lua_close frees
    // it.
    if (luaL_loadbuffer(L, code, strlen(code), "=bench") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    for (auto _ : state) {
        lua_pushliteral(L, "run");
        lua_gettable(L, LUA_GLOBALSINDEX);
        if (lua_pcall(L, 0, 1, 0) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        benchmark::DoNotOptimize(lua_strlen(L, -1));
        // Without this the stack would grow by one value per iteration.
        lua_pop(L, 1);
    }
    lua_close(L);
}

// Put in front of a script, this builds the text once at load, outside the timed calls.
const char* const TEXT =
    "text = string.rep('The guard at position 12 walks 3.5 metres to the gate, then waits 20 seconds. ', 40) ";

// For i = 1 the hexadecimal field is 1000 and the float field 0.250, padded to eight characters.
void Format(benchmark::State& state)
{
    RunScript(state,
              "function run() local t = {} for i = 1, 100 do "
              "t[i] = string.format('%5d|%-8s|%8.3f|%x|%g|%s', i, 'guard', i * 0.25, i * 4096, 1.5, 'name' .. i) end "
              "return table.concat(t, '\\n') end");
}
BENCHMARK(Format);

// The parentheses keep only the text and drop gsub's second result, the count. A match is a run of
// digits, so 3.5 becomes <3>.<5>.
void GsubString(benchmark::State& state)
{
    RunScript(state, (std::string(TEXT) + "function run() return (string.gsub(text, '(%d+)', '<%1>')) end").c_str());
}
BENCHMARK(GsubString);

void GsubFunction(benchmark::State& state)
{
    RunScript(state,
              (std::string(TEXT) + "function run() return (string.gsub(text, '%a+', function(w) return string.upper(w) end)) end").c_str());
}
BENCHMARK(GsubFunction);

// Each sentence holds three matches, "position 12", "walks 3" and "waits 20", so the 40 copies
// give 120.
void FindCaptures(benchmark::State& state)
{
    RunScript(state, (std::string(TEXT) +
                      "function run() local n = 0 for a, b in string.gfind(text, '(%a+) (%d+)') do n = n + 1 end return tostring(n) end")
                         .c_str());
}
BENCHMARK(FindCaptures);

}  // namespace
