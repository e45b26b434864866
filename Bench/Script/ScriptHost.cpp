// The script host's hot paths: native code calling script functions with
// typed values, and registering a module's function table.
#include "Base/Log.h"
#include "Script/ScriptBinding.h"
#include "Script/ScriptHost.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using Vask::ScriptCallValue;

// Times calls between native code and scripts in both directions, and the registering of a
// function table. Each benchmark builds its own ScriptHost and points its output at a NullSink,
// which drops the text. CallNative serves three benchmarks that differ only in how Steer is bound,
// and runs a script loop that calls it; the others call a script function with typed values, or
// register a module and clear it again.
class NullSink : public Vask::LogSink {
public:
    void Write(const char*) override {}
};

// Gives its first argument back as a number. All names in g_module share it, since that table is
// only registered and cleared, not called.
int Native(lua_State* L)
{
    lua_pushnumber(L, lua_tonumber(L, 1));
    return 1;
}

// The null pair ends the table; no count is passed with it.
const luaL_reg g_module[] = {
    {"GetHealth", Native}, {"SetHealth", Native}, {"GetPosition", Native}, {"SetPosition", Native},
    {"IsAlive", Native},   {"Kill", Native},      {"Spawn", Native},       {"GetName", Native},
    {"SetTarget", Native}, {"GetTarget", Native}, {"PlayAnim", Native},    {"StopAnim", Native},
    {nullptr, nullptr},
};

// A native function that scripts call a thousand times a pass: once written
// by hand against the stack, once declared in a table.
int32_t g_iSink = 0;

// Uses every argument and adds to a global, so that no conversion can be dropped as unused. With
// id 7, speed 1.5, run true and "walk" it adds 9 to g_iSink and returns 10. gait must not be null,
// as its first character is read.
int32_t Steer(int32_t id, float speed, bool run, const char* gait)
{
    g_iSink += id + (run ? 1 : 0) + (*gait ? 1 : 0);
    return static_cast<int32_t>(speed * 2.0f) + id;
}

// Tests the type of the number and string arguments before converting them, and falls back to 0 or
// an empty text.
int SteerByHand(lua_State* L)
{
    const int32_t id = lua_type(L, 1) == LUA_TNUMBER ? lua_tonumber(L, 1) : 0;
    const float speed = lua_isfloat(L, 2) ? lua_tofloat(L, 2) : 0.0f;
    const bool run = lua_toboolean(L, 3) != 0;
    const char* gait = lua_isstring(L, 4) ? lua_tostring(L, 4) : "";
    const int32_t result = Steer(id, speed, run, gait ? gait : "");
    // Comes after Steer because gait may point into a string that the stack keeps alive.
    lua_settop(L, 0);
    lua_pushnumber(L, result);
    return 1;
}

const luaL_reg g_byHand[] = {{"Steer", SteerByHand}, {nullptr, nullptr}};
const luaL_reg g_fromTable[] = {Vask::ScriptFunction<"Bound.Steer", Steer>(), {nullptr, nullptr}};
// As the level's tables declare theirs: a call with a colon passes its table.
const luaL_reg g_fromSelfTable[] = {Vask::ScriptSelfFunction<"Self.Steer", Steer>(), {nullptr, nullptr}};

// The table is deselected before Drive is defined and called, because CallFunction looks in the
// selected table, as CallTableFunction shows.
void CallNative(benchmark::State& state, const char* table, const luaL_reg* functions)
{
    // Static, so that it outlives the host that was given its address.
    static NullSink sink;
    Vask::ScriptHost host;
    host.SetOutput(&sink);
    host.SetTable(table);
    host.RegisterFunctions(functions, nullptr);
    host.SetTable(nullptr);
    // The loop's 1000 calls are the factor in SetItemsProcessed below; the two must change
    // together.
    const std::string loop = std::string("function Drive() local t = 0 for i = 1, 1000 do t = t + ") + table +
                             ".Steer(i, 1.5, true, 'walk') end return t end";
    host.DoString(loop.c_str());
    ScriptCallValue results[] = {ScriptCallValue::Integer(0)};
    for (auto _ : state) {
        host.CallFunction("Drive", nullptr, 0, results, 1);
        benchmark::DoNotOptimize(results[0].value.i);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

void CallNativeByHand(benchmark::State& state) { CallNative(state, "ByHand", g_byHand); }
BENCHMARK(CallNativeByHand);

void CallNativeFromTable(benchmark::State& state) { CallNative(state, "Bound", g_fromTable); }
BENCHMARK(CallNativeFromTable);

void CallNativeFromSelfTable(benchmark::State& state) { CallNative(state, "Self", g_fromSelfTable); }
BENCHMARK(CallNativeFromSelfTable);

// Passes one argument of each kind. fatal is false, so the script takes the path with two results,
// 20 and 0.75, which the integer and float slots match.
void CallGlobalFunction(benchmark::State& state)
{
    static NullSink sink;
    Vask::ScriptHost host;
    host.SetOutput(&sink);
    host.DoString("function OnDamage(actor, amount, scale, kind, fatal) if fatal then return 0 end return amount * 2, scale * 0.5 end");
    int marker = 0;
    ScriptCallValue args[] = {ScriptCallValue::Pointer(&marker), ScriptCallValue::Integer(10), ScriptCallValue::Float(1.5f),
                              ScriptCallValue::String("fire"), ScriptCallValue::Boolean(false)};
    ScriptCallValue results[] = {ScriptCallValue::Integer(0), ScriptCallValue::Float(0)};
    for (auto _ : state) {
        host.CallFunction("OnDamage", args, 5, results, 2);
        benchmark::DoNotOptimize(results[0].value.i);
    }
}
BENCHMARK(CallGlobalFunction);

// Selecting Job makes CallFunction find Update inside it; each call turns 16 into 17.
void CallTableFunction(benchmark::State& state)
{
    static NullSink sink;
    Vask::ScriptHost host;
    host.SetOutput(&sink);
    host.DoString("Job = {} function Job.Update(dt) return dt + 1 end");
    host.SetTable("Job");
    ScriptCallValue args[] = {ScriptCallValue::Integer(16)};
    ScriptCallValue results[] = {ScriptCallValue::Integer(0)};
    for (auto _ : state) {
        host.CallFunction("Update", args, 1, results, 1);
        benchmark::DoNotOptimize(results[0].value.i);
    }
}
BENCHMARK(CallTableFunction);

// Think is defined with a colon and so has a hidden self parameter. The arguments hold only level,
// and CallMethod supplies the table.
void CallMethod(benchmark::State& state)
{
    static NullSink sink;
    Vask::ScriptHost host;
    host.SetOutput(&sink);
    host.DoString("Guard = {alert = 0} function Guard:Think(level) self.alert = level return self.alert end");
    ScriptCallValue args[] = {ScriptCallValue::Integer(3)};
    ScriptCallValue results[] = {ScriptCallValue::Integer(0)};
    for (auto _ : state) {
        host.CallMethod("Guard", "Think", args, 1, results, 1);
        benchmark::DoNotOptimize(results[0].value.i);
    }
}
BENCHMARK(CallMethod);

// ClearNames is part of each iteration, so that the next one registers the same names anew.
void RegisterModule(benchmark::State& state)
{
    static NullSink sink;
    Vask::ScriptHost host;
    host.SetOutput(&sink);
    // Only its address is used, as the pointer registered along with the functions.
    static char self;
    for (auto _ : state) {
        host.SetTable("Actor");
        host.RegisterFunctions(g_module, &self);
        host.SetNumber("MAX_HEALTH", 100);
        host.ClearNames(g_module);
        host.SetTable(nullptr);
    }
}
BENCHMARK(RegisterModule);

}  // namespace
