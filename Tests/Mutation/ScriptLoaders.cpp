// Scripts, precompiled and as source text: mutants that load also run,
// under an instruction budget, with the base, string and table libraries.
#include "MutationRun.h"

#include "Script/ScriptAux.h"
#include "Script/ScriptCore.h"

#include <gtest/gtest.h>

#include <string>

namespace MutationRun {

namespace {

using namespace Vask::Script;

// lua_dump hands a chunk over in pieces; each is added at the end, so data must point to a Bytes
// that starts empty.
int AppendChunk(lua_State*, const void* p, size_t size, void* data)
{
    auto* out = static_cast<Bytes*>(data);
    out->insert(out->end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + size);
    return 1;
}

const std::vector<std::string>& Sources()
{
    // Worked results: the first script adds 1, 2 and 3 to 1 and returns "7x". In the third, g(6)
    // calls itself down to g(4), which returns 4 * 5 = 20, the value the coroutine yields.
    static const std::vector<std::string> sources = {
        "local a, b = 1, 'x' for i = 1, 3 do a = a + i end return a .. b",
        std::string("local t = {} for k, v in pairs({1, 2, x = 3}) do t[k] = v end ") +
            "local function f(...) return arg.n, unpack(arg) end " +
            "local s = string.gsub('abc', '%w', function(c) return c .. c end) return f(t[1], s)",
        std::string("local u = 5 local function g(x) if x > 2 and x != 4 then return g(x - 1) end return x * u end ") +
            "local co = coroutine.wrap(function() coroutine.yield(g(6)) end) return co(), {g(1), g(2)}",
        std::string("local s = [[long\nstring]] .. \"esc\\t\\065\" -- comment\n") +
            "--[[ block\ncomment ]] local n = 31 + 1000 - 0.5 while n > 0 do n = n - 100 repeat n = n - 1 " +
            "until n < 500 end local t = {[1] = 'a'; b = {c = {}}} t.b.c[1] = not nil return s, t",
    };
    return sources;
}

std::vector<Bytes> ScriptSeeds()
{
    std::vector<Bytes> seeds;
    // No libraries are opened, because the seeds are only compiled here, not run.
    lua_State* L = lua_open();
    for (const std::string& source : Sources()) {
        Bytes chunk;
        if (luaL_loadbuffer(L, source.data(), source.size(), "=seed") == 0)
            lua_dump(L, AppendChunk, &chunk);
        else
            ADD_FAILURE() << lua_tostring(L, -1);
        // Drops the compiled function or the error message, so that the next source starts on an
        // empty stack.
        lua_settop(L, 0);
        seeds.push_back(chunk);
    }
    lua_close(L);
    return seeds;
}

void StopRunaway(lua_State* L, lua_Debug*)
{
    // lua_error does not return: it unwinds to the lua_pcall in LoadScript, which ends the script
    // there.
    lua_pushstring(L, "instruction budget used up");
    lua_error(L);
}

// Serves both registrations: Lua tells a precompiled chunk from source by its first byte, so a
// precompiled mutant damaged there is parsed as text. A fresh state for each mutant keeps globals
// from reaching the next.
bool LoadScript(const Bytes& file)
{
    lua_State* L = lua_open();
    luaopen_base(L);
    luaopen_string(L);
    luaopen_table(L);
    lua_settop(L, 0);
    const bool loaded = luaL_loadbuffer(L, reinterpret_cast<const char*>(file.data()), file.size(), "=mutant") == 0;
    if (loaded) {
        lua_sethook(L, StopRunaway, LUA_MASKCOUNT, 20000);
        // The outcome is ignored: a script that fails or is stopped while running still counts as
        // loaded.
        lua_pcall(L, 0, 0, 0);
    }
    lua_close(L);
    return loaded;
}

std::vector<Bytes> SourceSeeds()
{
    std::vector<Bytes> seeds;
    for (const std::string& source : Sources())
        seeds.push_back(Bytes(source.begin(), source.end()));
    return seeds;
}

std::vector<std::string> SourceWords()
{
    return {"local ", "function ", "end ", "(", ")", "{", "}", "[[", "]]", "--[[", "..", "...", "=", "==",
            "!=", "\"", "'", "\\", "\n", "return ", "if ", "then ", "else ", "for ", "do ", "e", ":"};
}

const Registration precompiledScript{{"PrecompiledScript", ScriptSeeds, LoadScript, 4000}};
const Registration scriptSource{{"ScriptSource", SourceSeeds, LoadScript, 2000, SourceWords}};

}  // namespace

}  // namespace MutationRun
