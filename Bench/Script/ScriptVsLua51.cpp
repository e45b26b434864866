// The interpreter side by side with Debian's Lua 5.1 and Lua 5.4 libraries on
// the same scripts: each workload defines run(n) in code that every dialect
// reads the same way (no integer division, no "%", "#" or "~="), and all must
// return the same checksum. After the timed runs a table gives the CPU time
// of each engine and the ratios ours / lua5.1 and ours / lua5.4 (with
// --benchmark_repetitions, the fastest repetition of each).
//
// The Lua libraries are loaded at run time with their symbols kept to
// themselves: they export functions of the same names as ours.
//
// "--once=<engine>/<workload>" runs a single call of one workload after the
// set-up, for an instruction count of MeasuredRun under callgrind:
//   valgrind --tool=callgrind --toggle-collect='*MeasuredRun*'
//       BenchScript --once=lua5.1/arith
#include "BenchMain.h"
#include "Script/ScriptAux.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs the same scripts in three interpreters and compares their CPU times and results. Engine
// hides the differences: VaskEngine calls the interpreter linked into the program, while LuaEngine
// goes through LuaLibrary, a set of function pointers found at run time. LuaComparison registers a
// benchmark per workload and available engine; RunWorkload leaves its result text in g_results,
// and PrintComparison sets it beside the times. The text engine/workload ties these together, as
// times are looked up by the name that was registered. RunOnce makes a single call instead.
struct Workload {
    const char* name;
    int timedN;  // argument of run() in the timed runs
    int onceN;   // argument of the single measured call
    const char* code;
};

// The timed runs call run(n) many times in one state, and the number of calls differs between
// engines, so run must start afresh each time or the checksums could not be compared. Several
// scripts subtract 1000000 to keep the sum small. As an example, coroutines adds 1 to 20, or 210,
// per round, which makes 420000 for n = 2000.
const Workload g_workloads[] = {
    {"arith", 200000, 1000000, R"(
function run(n)
  local s, a, b = 0, 7, 3
  for i = 1, n do
    local x = i * a - b
    if x < s then s = s - x + 1
    elseif x <= s + 1000 then s = s + x
    else s = s - 500 + b end
    if s > 100000 then s = s - 99999 end
  end
  return s
end)"},
    {"recursion", 20, 25, R"(
local function fib(k)
  if k < 2 then return k end
  return fib(k - 1) + fib(k - 2)
end
function run(n) return fib(n) end)"},
    {"array", 50000, 200000, R"(
function run(n)
  local t = {}
  for i = 1, n do t[i] = i end
  local s = 0
  for r = 1, 4 do
    for i = 1, n do
      s = s + t[i]
      if s > 1000000 then s = s - 1000000 end
    end
  end
  for i = n, 1, -1 do t[i] = t[i] + 1 end
  return s + t[1] + t[n]
end)"},
    {"strkeys", 2000, 10000, R"(
local names = {}
for i = 1, 64 do names[i] = "key" .. i end
function run(n)
  local s = 0
  for r = 1, n do
    local t = {}
    for i = 1, 64 do t[names[i]] = i end
    for i = 1, 64 do s = s + t[names[i]] end
    t.name = "guard" t.health = 100 t.armor = t.health - 10
    s = s + t.armor
    if s > 1000000 then s = s - 1000000 end
  end
  return s
end)"},
    {"strings", 1000, 5000, R"(
function run(n)
  local total = 0
  for r = 1, n do
    local s = ""
    for i = 1, 40 do s = s .. "item" .. i .. ";" end
    local parts = {}
    for i = 1, 40 do parts[i] = "p" .. (i + r) end
    total = total + string.len(s) + string.len(table.concat(parts, ","))
  end
  return total
end)"},
    {"methods", 100000, 500000, R"(
local Base = {}
Base.__index = Base
function Base:dot(o) return self.x * o.x + self.y * o.y end
local Vec = setmetatable({}, Base)
Vec.__index = Vec
function Vec.new(x, y) return setmetatable({x = x, y = y}, Vec) end
function Vec:add(o) self.x = self.x + o.x self.y = self.y + o.y return self end
function run(n)
  local p, d = Vec.new(0, 0), Vec.new(1, 2)
  local s = 0
  for i = 1, n do
    p:add(d)
    s = s + p:dot(d)
    if p.x > 1000 then p.x = 0 p.y = 0 end
    if s > 1000000 then s = s - 1000000 end
  end
  return s
end)"},
    {"closures", 100000, 500000, R"(
local function counter(start)
  local c = start
  return function(d) c = c + d return c end
end
function run(n)
  local s = 0
  for i = 1, n do
    local f = counter(i)
    f(1)
    s = s + f(2)
    if s > 1000000 then s = s - 1000000 end
  end
  return s
end)"},
    {"coroutines", 2000, 10000, R"(
local function producer(k)
  for i = 1, k do coroutine.yield(i) end
  return 0
end
function run(n)
  local s = 0
  for r = 1, n do
    local co = coroutine.create(producer)
    local ok, v = coroutine.resume(co, 20)
    while v > 0 do
      s = s + v
      ok, v = coroutine.resume(co)
    end
  end
  return s
end)"},
};

// One interpreter with a workload loaded: Run calls run(n) and gives its
// result as text.
class Engine {
public:
    // Engines are destroyed through a pointer to this base, and their destructors close the
    // interpreter state.
    virtual ~Engine() = default;
    // Executes the code once so that run becomes a global. On failure error receives the message.
    virtual bool Load(const char* code, std::string* error) = 0;
    // On false, result holds the error message instead of the checksum.
    virtual bool Run(int n, std::string* result) = 0;
};

class VaskEngine : public Engine {
public:
    // Opens three libraries only, so a workload may use just what these provide. The stack is
    // cleared after each opener, so nothing they leave piles up.
    VaskEngine()
    {
        L = lua_open();
        luaopen_base(L);
        lua_settop(L, 0);
        luaopen_string(L);
        lua_settop(L, 0);
        luaopen_table(L);
        lua_settop(L, 0);
    }
    ~VaskEngine() override { lua_close(L); }

    bool Load(const char* code, std::string* error) override
    {
        if (luaL_loadbuffer(L, code, strlen(code), "=workload") == 0 && lua_pcall(L, 0, 0, 0) == 0) return true;
        *error = lua_tostring(L, -1);
        // Clears the message only after it was copied, since the text belongs to the state.
        lua_settop(L, 0);
        return false;
    }

    bool Run(int n, std::string* result) override
    {
        lua_pushliteral(L, "run");
        lua_gettable(L, LUA_GLOBALSINDEX);
        lua_pushnumber(L, n);
        bool ok = lua_pcall(L, 1, 1, 0) == 0;
        // A failed call leaves its message where the result would be, so one read serves both. The
        // text is copied before the stack is cleared, because the interpreter may free it
        // afterwards.
        const char* text = lua_tostring(L, -1);
        *result = text != nullptr ? text : "(no text)";
        lua_settop(L, 0);
        return ok;
    }

private:
    lua_State* L;
};

// The few entry points of a Lua library that the comparison uses; the two
// versions name some of them differently.
struct LuaLibrary {
    // Left incomplete and distinct from lua_State, so that the compiler rejects passing a state of
    // one interpreter to the functions of the other.
    struct State;
    State* (*newstate)();
    void (*openlibs)(State*);
    // Bound for 5.1 only, with loadbufferx as its counterpart in 5.4; the same holds for pcall and
    // pcallk. The pointer left null tells Load and Call which one to use.
    int (*loadbuffer)(State*, const char*, size_t, const char*);
    int (*loadbufferx)(State*, const char*, size_t, const char*, const char*);
    int (*pcall)(State*, int, int, int);
    // The last two parameters are the context and continuation, which Call leaves at zero and
    // null.
    int (*pcallk)(State*, int, int, int, ptrdiff_t, void*);
    void (*getfield)(State*, int, const char*);
    // A real function in 5.4, but a macro over lua_getfield in 5.1, so there it cannot be looked
    // up by name.
    int (*getglobal)(State*, const char*);
    // The integer type is ptrdiff_t in 5.1 and by default long long in 5.4, so this one signature
    // needs a platform where both have 64 bits.
    void (*pushinteger)(State*, long long);
    const char* (*tolstring)(State*, int, size_t*);
    void (*settop)(State*, int);
    void (*close)(State*);
    // 5.1 reaches its globals through this pseudo-index, which 5.4 no longer has.
    static constexpr int LUA51_GLOBALSINDEX = -10002;

    int Load(State* L, const char* code, size_t size, const char* name) const
    {
        return loadbuffer ? loadbuffer(L, code, size, name) : loadbufferx(L, code, size, name, nullptr);
    }
    int Call(State* L, int args, int results) const
    {
        return pcall ? pcall(L, args, results, 0) : pcallk(L, args, results, 0, 0, nullptr);
    }
    void GetGlobal(State* L, const char* name) const
    {
        if (getglobal)
            getglobal(L, name);
        else
            getfield(L, LUA51_GLOBALSINDEX, name);
    }

    // Null, after a warning, when the library is missing.
    static const LuaLibrary* Get(const std::string& engine)
    {
        // The statics open both libraries on the first call, whichever engine is asked for, so
        // each is tried, and a missing one reported, once per program run.
        static const std::unique_ptr<LuaLibrary> lua51 = Open("lua5.1", {"liblua5.1.so.0", "liblua5.1.so"}, false);
        static const std::unique_ptr<LuaLibrary> lua54 = Open("lua5.4", {"liblua5.4.so.0", "liblua5.4.so"}, true);
        if (engine == "lua5.1") return lua51.get();
        if (engine == "lua5.4") return lua54.get();
        return nullptr;
    }

private:
    // F is deduced from the member, and nothing checks it against the library, so each member's
    // declaration has to match the real function. A missing symbol leaves the member null.
    template <class F>
    static bool Bind(void* lib, const char* name, F& f)
    {
        f = reinterpret_cast<F>(dlsym(lib, name));
        return f != nullptr;
    }

    static std::unique_ptr<LuaLibrary> Open(const char* engine, std::initializer_list<const char*> names, bool is54)
    {
        void* lib = nullptr;
        for (const char* name : names) {
            // RTLD_LOCAL keeps the library's names from being used by others, and RTLD_DEEPBIND
            // makes it prefer its own symbols. Without the latter, its internal calls could land
            // in this program's functions of the same names.
            lib = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
            if (lib != nullptr) break;
        }
        if (lib == nullptr) {
            // dlerror describes the last failure, so the warning tells of the last name tried.
            std::fprintf(stderr, "WARNING: lib%s not found (%s): it is left out\n", engine, dlerror());
            return nullptr;
        }
        // make_unique zeroes the members, so the pointers of the other version stay null, which
        // Load, Call and GetGlobal depend on.
        auto api = std::make_unique<LuaLibrary>();
        bool ok = Bind(lib, "luaL_newstate", api->newstate) && Bind(lib, "luaL_openlibs", api->openlibs) &&
                  Bind(lib, "lua_pushinteger", api->pushinteger) && Bind(lib, "lua_tolstring", api->tolstring) &&
                  Bind(lib, "lua_settop", api->settop) && Bind(lib, "lua_close", api->close);
        if (is54)
            ok = ok && Bind(lib, "luaL_loadbufferx", api->loadbufferx) && Bind(lib, "lua_pcallk", api->pcallk) &&
                 Bind(lib, "lua_getglobal", api->getglobal);
        else
            ok = ok && Bind(lib, "luaL_loadbuffer", api->loadbuffer) && Bind(lib, "lua_pcall", api->pcall) &&
                 Bind(lib, "lua_getfield", api->getfield);
        if (!ok) {
            std::fprintf(stderr, "WARNING: lib%s lacks an entry point: it is left out\n", engine);
            return nullptr;
        }
        // The library handle stays open, because the bound pointers lead into it.
        return api;
    }
};

// The library is borrowed: it belongs to the statics in LuaLibrary::Get, which last until the
// program ends.
class LuaEngine : public Engine {
public:
    explicit LuaEngine(const LuaLibrary* api) : m_api(api), L(api->newstate()) { m_api->openlibs(L); }
    ~LuaEngine() override { m_api->close(L); }

    bool Load(const char* code, std::string* error) override
    {
        if (m_api->Load(L, code, strlen(code), "=workload") == 0 && m_api->Call(L, 0, 0) == 0) return true;
        *error = m_api->tolstring(L, -1, nullptr);
        m_api->settop(L, 0);
        return false;
    }

    bool Run(int n, std::string* result) override
    {
        m_api->GetGlobal(L, "run");
        // Lua 5.4 tells integers from floats and prints a whole float with ".0". A float argument
        // could therefore change the checksum text: fib(20.0) would give 6765.0 instead of 6765.
        m_api->pushinteger(L, n);
        bool ok = m_api->Call(L, 1, 1) == 0;
        const char* text = m_api->tolstring(L, -1, nullptr);
        *result = text != nullptr ? text : "(no text)";
        m_api->settop(L, 0);
        return ok;
    }

private:
    const LuaLibrary* m_api;
    LuaLibrary::State* L;
};

// These names appear in the benchmark names, in the --once option and in LuaLibrary::Get, so they
// must agree in all three.
const char* const VASK = "vask";
const char* const LUA51 = "lua5.1";
const char* const LUA54 = "lua5.4";
// Ours must stay first: PrintComparison takes the two entries after it as the Lua columns.
const char* const ENGINES[] = {VASK, LUA51, LUA54};

// Null means an unknown name or a library that could not be used.
std::unique_ptr<Engine> MakeEngine(const std::string& engine)
{
    if (engine == VASK) return std::make_unique<VaskEngine>();
    if (const LuaLibrary* api = LuaLibrary::Get(engine)) return std::make_unique<LuaEngine>(api);
    return nullptr;
}

// Checksum of each workload by engine, filled by the timed runs.
std::map<std::string, std::map<std::string, std::string>> g_results;

// The engine is not tested for null, since SetUp registers only those whose library was opened.
// Creating it and loading the script happen before the timed loop.
void RunWorkload(benchmark::State& state, std::string engineName, const Workload* w)
{
    std::unique_ptr<Engine> engine = MakeEngine(engineName);
    std::string text;
    if (!engine->Load(w->code, &text)) {
        state.SkipWithError(text.c_str());
        return;
    }
    for (auto _ : state) {
        if (!engine->Run(w->timedN, &text)) {
            state.SkipWithError(text.c_str());
            return;
        }
    }
    // Later repetitions overwrite the entry, so the text of the last completed run is the one
    // compared.
    g_results[w->name][engineName] = text;
}

// The closing table: the CPU time per call of each engine and the ratios of ours to each Lua.
void PrintComparison(const VaskBench::CpuTimeRatios& times)
{
    std::printf("\n%-12s %11s %11s %11s %8s %8s  %s\n", "workload", "vask us", "lua5.1 us", "lua5.4 us", "/lua5.1",
                "/lua5.4", "checksums");
    for (const Workload& w : g_workloads) {
        const double ours = times.Seconds(std::string(VASK) + "/" + w.name) * 1e6;
        // Without a time of our own there is nothing to compare, so the workload gets no row.
        if (ours <= 0.0) continue;
        std::printf("%-12s %11.0f", w.name, ours);
        double ratios[2] = {0, 0};
        // i + 1 skips our own entry in ENGINES. The ratio stays 0 when an engine has no time, and
        // the loop below prints a dash for it.
        for (int i = 0; i < 2; i++) {
            const double theirs = times.Seconds(std::string(ENGINES[i + 1]) + "/" + w.name) * 1e6;
            if (theirs <= 0.0) {
                std::printf(" %11s", "-");
                continue;
            }
            std::printf(" %11.0f", theirs);
            // Below 1 means ours took less time: 300 us against 400 us gives 0.750.
            ratios[i] = ours / theirs;
        }
        for (double ratio : ratios) {
            if (ratio > 0)
                std::printf(" %8.3f", ratio);
            else
                std::printf(" %8s", "-");
        }
        std::string checks = "same";
        // The lookup creates an empty text if ours is absent. The reference stays valid during the
        // lookups below, as map entries do not move.
        const std::string& mine = g_results[w.name][VASK];
        for (const char* engine : {LUA51, LUA54}) {
            auto theirs = g_results[w.name].find(engine);
            // An engine without a result is passed over. If both differ, the text for the second
            // replaces that for the first.
            if (theirs != g_results[w.name].end() && theirs->second != mine)
                checks = "DIFFER: " + mine + " / " + engine + " " + theirs->second;
        }
        std::printf("  %s\n", checks.c_str());
    }
}

// The single call that callgrind counts.
[[gnu::noinline]] bool MeasuredRun(Engine* engine, int n, std::string* result)
{
    // Not being inlined gives this call a symbol of its own for callgrind to toggle on, so the
    // loading of the script stays out of the count.
    return engine->Run(n, result);
}

// Splits lua5.1/arith at the slash into engine and workload. Without a slash the workload is empty
// and matches none. The exit code is 0 on success, 1 when the script fails and 2 for an unknown
// workload or an engine that cannot be made.
int RunOnce(const std::string& choice)
{
    size_t slash = choice.find('/');
    std::string engineName = choice.substr(0, slash);
    std::string workload = slash == std::string::npos ? "" : choice.substr(slash + 1);
    for (const Workload& w : g_workloads) {
        if (workload != w.name) continue;
        std::unique_ptr<Engine> engine = MakeEngine(engineName);
        if (engine == nullptr) {
            std::fprintf(stderr, "unknown or missing engine %s\n", engineName.c_str());
            return 2;
        }
        std::string text;
        // text receives the message of whichever step failed; the measured call is skipped when
        // loading fails.
        if (!engine->Load(w.code, &text) || !MeasuredRun(engine.get(), w.onceN, &text)) {
            std::fprintf(stderr, "%s failed: %s\n", choice.c_str(), text.c_str());
            return 1;
        }
        std::printf("%s = %s\n", choice.c_str(), text.c_str());
        return 0;
    }
    std::fprintf(stderr, "unknown workload in %s\n", choice.c_str());
    return 2;
}

// "--once=" instead of the benchmarks; the workloads of every engine
// registered after the options are read, the comparison after the runs.
class LuaComparison : public VaskBench::ProgramStep {
public:
    bool RunOption(const char* argument, int* exitCode) override
    {
        // 7 is the length of "--once=", so the rest of the argument is the choice. False means the
        // option is not ours.
        if (std::strncmp(argument, "--once=", 7) != 0) return false;
        *exitCode = RunOnce(argument + 7);
        return true;
    }
    bool SetUp() override
    {
        for (const Workload& w : g_workloads) {
            for (const char* engine : ENGINES) {
                // Compares pointers, not text, which works because ENGINES holds the VASK pointer
                // itself.
                if (engine != VASK && LuaLibrary::Get(engine) == nullptr) continue;
                benchmark::RegisterBenchmark((std::string(engine) + "/" + w.name).c_str(), RunWorkload,
                                             std::string(engine), &w)
                    ->Unit(benchmark::kMicrosecond);
            }
        }
        // Succeeds even when a Lua library is missing; its column then shows dashes.
        return true;
    }
    void Report(const VaskBench::CpuTimeRatios& times) override { PrintComparison(times); }
} s_LuaComparison;

}  // namespace
