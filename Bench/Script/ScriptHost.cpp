// The script host's hot paths: native code calling script functions with
// typed values, and registering a module's function table.
#include "Base/Log.h"
#include "Script/ScriptHost.h"

#include <benchmark/benchmark.h>

namespace {

using Vask::ScriptCallValue;

class NullSink : public Vask::LogSink {
public:
    void Write(const char*) override {}
};

int Native(lua_State* L)
{
    lua_pushnumber(L, lua_tonumber(L, 1));
    return 1;
}

const luaL_reg g_module[] = {
    {"GetHealth", Native}, {"SetHealth", Native}, {"GetPosition", Native}, {"SetPosition", Native},
    {"IsAlive", Native},   {"Kill", Native},      {"Spawn", Native},       {"GetName", Native},
    {"SetTarget", Native}, {"GetTarget", Native}, {"PlayAnim", Native},    {"StopAnim", Native},
    {nullptr, nullptr},
};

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

void RegisterModule(benchmark::State& state)
{
    static NullSink sink;
    Vask::ScriptHost host;
    host.SetOutput(&sink);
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
