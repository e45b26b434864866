// The collector: cycles, weak tables, finalizers, the string table and the
// threshold.
#include "ScriptTestState.h"
#include "Script/ScriptCore.h"

#include <gtest/gtest.h>

namespace {

using namespace Vask::Script;

// A limit of 0 is below the amount in use, so the collection happens at once. Returns the status
// of the run, 0 for success.
int FullCollect(ScriptTest::State& s)
{
    return s.Run("collectgarbage(0)");
}

TEST(ScriptGc, CollectsCycles)
{
    ScriptTest::State s;
    // Garbage left from setting up the state goes first, so that before counts live data.
    ASSERT_EQ(FullCollect(s), 0);
    size_t before = G(s.L())->nblocks;
    // Each round ties two tables together, makes one refer to itself and adds a closure that holds
    // both, so reference counts alone could never free them.
    ASSERT_EQ(s.Run("local list = {} for i = 1, 2000 do local a, b = {}, {} a.other = b b.other = a a.self = a "
                    "a.f = function() return a, b end list[i] = a end list = nil"),
              0)
        << s.Error();
    // The list was reachable until the last statement, so its contents are still allocated.
    // Without this check the next one could pass with nothing to collect.
    EXPECT_GT(G(s.L())->nblocks, before + 100000);
    ASSERT_EQ(FullCollect(s), 0);
    EXPECT_LT(G(s.L())->nblocks, before + 4096);
}

TEST(ScriptGc, ThresholdBelowCountCollectsAtOnce)
{
    ScriptTest::State s;
    ASSERT_EQ(s.Run("garbage = {} for i = 1, 1000 do garbage[i] = {i} end garbage = nil"), 0);
    size_t before = G(s.L())->nblocks;
    lua_setgcthreshold(s.L(), 0);
    EXPECT_LT(G(s.L())->nblocks, before);
    // After a collection the next one is due when memory reaches twice what survived.
    EXPECT_EQ(G(s.L())->GCthreshold, 2 * G(s.L())->nblocks);
    EXPECT_EQ(lua_getgccount(s.L()), int(G(s.L())->nblocks >> 10));
    // The limit is given in kilobytes: 4194304 * 1024 is 4294967296, one more than 32 bits can
    // hold, so the threshold stops at the largest value.
    lua_setgcthreshold(s.L(), 4194304);
    EXPECT_EQ(G(s.L())->GCthreshold, 4294967295u);
}

TEST(ScriptGc, WeakKeysAndValuesLoseCollectedObjects)
{
    ScriptTest::State s;
    // The entries under keep and 's' survive in k, so n is 2. The table key and v[1] had no other
    // reference and vanish, while strings are not dropped from weak tables.
    EXPECT_EQ(s.Output("local k = setmetatable({}, {__mode = 'k'}) local keep = {} k[keep] = 1 k[{}] = 2 k['s'] = 3 "
                       "local v = setmetatable({}, {__mode = 'v'}) v[1] = {} v[2] = keep v.x = 'str' "
                       "collectgarbage(0) local n = 0 for key, val in next, k do n = n + 1 end "
                       "print(n, k[keep], k.s, v[1], v[2] == keep, v.x)"),
              "2\t1\t3\tnil\ttrue\tstr\n");
}

TEST(ScriptGc, FinalizerRunsOnceAfterUnreachable)
{
    ScriptTest::State s;
    // count and before are globals, as the second chunk has to read them after the local u is
    // gone.
    ASSERT_EQ(s.Run("count = 0 local mt = {__gc = function(u) count = count + 1 end} "
                    "local u = newud(mt) collectgarbage(0) before = count u = nil"),
              0)
        << s.Error();
    // The last collection shows that a userdata whose finalizer has run is not finalized again.
    EXPECT_EQ(s.Output("print(before) collectgarbage(0) print(count) collectgarbage(0) print(count)"), "0\n1\n1\n");
}

TEST(ScriptGc, FinalizerRunsAtClose)
{
    // Declared outside the block because the finalizer writes to it while the state is being
    // closed.
    int calls = 0;
    {
        ScriptTest::State s;
        lua_State* L = s.L();
        lua_pushstring(L, "hook");
        lua_pushlightuserdata(L, &calls);
        lua_pushcclosure(L, [](lua_State* L) -> int {
            (*static_cast<int*>(lua_touserdata(L, lua_upvalueindex(1))))++;
            return 0;
        }, 1);
        lua_settable(L, LUA_GLOBALSINDEX);
        // The second finalizer raises an error, which must not keep the first from running at
        // close.
        ASSERT_EQ(s.Run("keep = newud({__gc = hook}) local other = newud({__gc = function() error('fails') end})"), 0)
            << s.Error();
    }
    EXPECT_EQ(calls, 1);
}

TEST(ScriptGc, StringTableGrowsAndShrinks)
{
    ScriptTest::State s;
    GlobalState* g = G(s.L());
    int initial = g->strt.size;
    ASSERT_EQ(s.Run("strings = {} for i = 1, 10000 do strings[i] = 'str' .. i end"), 0);
    EXPECT_GE(g->strt.size, 8192);
    // The size must stay a power of two, which has a single bit set, so size & (size - 1) is 0.
    EXPECT_EQ(g->strt.size & (g->strt.size - 1), 0);
    ASSERT_EQ(s.Run("strings = nil collectgarbage(0) collectgarbage(0) collectgarbage(0) collectgarbage(0)"), 0);
    EXPECT_LT(g->strt.size, 8192);
    EXPECT_GE(g->strt.size, initial);
}

TEST(ScriptGc, ClosuresOutliveTheirCoroutine)
{
    ScriptTest::State s;
    // The coroutine is still suspended when it is dropped, so x lives on its stack until then. The
    // closure in get must keep the value after that stack is gone.
    EXPECT_EQ(s.Output("local co = coroutine.create(function() local x = {v = 'kept'} get = function() return x.v end coroutine.yield() end) "
                       "coroutine.resume(co) co = nil collectgarbage(0) collectgarbage(0) print(get())"),
              "kept\n");
}

TEST(ScriptGc, AutomaticCollectionsKeepLiveData)
{
    ScriptTest::State s;
    // No collection is asked for here, so they come from the threshold alone. The sum is 100 * (1
    // + ... + 200) = 100 * 20100 = 2010000.
    EXPECT_EQ(s.Output("local keep = {} for i = 1, 20000 do local t = {i, tostring(i)} if i / 100 * 100 == i then keep[i / 100] = t end end "
                       "local sum = 0 for i = 1, 200 do sum = sum + keep[i][1] end print(sum, keep[200][2])"),
              "2010000\t20000\n");
}

}  // namespace

namespace {

TEST(ScriptMemory, OversizedBlockRaisesAnError)
{
    ScriptTest::State s;
    lua_State* L = s.L();
    // The error needs a protected call to land in. lua_cpcall provides one without a function on
    // the stack first.
    int status = lua_cpcall(L, [](lua_State* L) -> int {
        lua_newuserdata(L, size_t(4294967293u));
        return 0;
    }, nullptr);
    EXPECT_EQ(status, LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "memory allocation error: block too big");
    EXPECT_EQ(s.Output("print('still running')"), "still running\n");
}

TEST(ScriptMemory, NewStateStartsWithItsThresholdAtFourTimesItsSize)
{
    // Opened directly, since any allocation by a test fixture would change nblocks after the
    // threshold was set.
    lua_State* L = lua_open();
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(G(L)->GCthreshold, 4 * G(L)->nblocks);
    EXPECT_STREQ(lua_version(), "Lua 5.0");
    lua_close(L);
}

}  // namespace

namespace {

// Collections forced at awkward moments: inside metamethods, iterators,
// concatenations and coroutines, with values live only in registers.
TEST(ScriptGcStress, CollectionsInsideRunningCodeKeepLiveValues)
{
    ScriptTest::State s;
    const char* code =
        "local function gc() collectgarbage(0) end "
        "local mt = {__index = function(t, k) gc() return k .. '-' .. k end, "
        "            __add = function(a, b) gc() return {v = a.v + b.v} end, "
        "            __concat = function(a, b) gc() return 'c' end} "
        "local out = {} "
        "for i = 1, 30 do "
        "  local a = setmetatable({v = i}, mt) "
        "  local b = setmetatable({v = 1}, mt) "
        "  local sum = a + b "
        "  local s = a.key .. i .. (a .. b) "
        "  local co = coroutine.create(function(x) gc() local y = coroutine.yield(x .. 'y') gc() return y .. 'z' end) "
        "  local _, r1 = coroutine.resume(co, 'x' .. i) "
        "  local _, r2 = coroutine.resume(co, r1) "
        "  local count = 0 "
        "  for k, v in function(t, k) gc() local nk, nv = next(t, k) return nk, nv end, {p = 1, q = 2} do count = count + v end "
        "  out[i] = sum.v .. s .. r2 .. count "
        "end "
        "print(out[1], out[30])";
    // For i = 1: the sum 2, "key-key" from __index, 1, "c" from __concat, "x1yz" from the two
    // resumes and the count 1 + 2 = 3.
    EXPECT_EQ(s.Output(code), "2key-key1cx1yz3\t31key-key30cx30yz3\n");
}

}  // namespace
