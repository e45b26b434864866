/*
 * Runs script chunks in a Lua state and turns their results, printed text and errors into strings
 * a test can compare. The constructor files the object's address in the Lua registry, where the
 * native functions, given only a lua_State, find the object whose output they extend. Load leaves
 * a compiled function on the stack; running or evaluating code then calls it protected and pops
 * what remains, so the stack ends level. A separate type makes a temporary folder the root of the
 * virtual file system and deletes it after shutdown.
 */
#include "ScriptTestState.h"

#include "Platform/Vfs/Vfs.h"
#include "Script/ScriptAux.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace ScriptTest {

namespace {

// Only the address of this variable is used, as a registry key no other code can produce by
// accident; its value is never read.
char g_stateKey;

State* Self(lua_State* L)
{
    lua_pushlightuserdata(L, &g_stateKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    State* s = static_cast<State*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return s;
}

std::string ToText(lua_State* L, int idx)
{
    switch (lua_type(L, idx)) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, idx) ? "true" : "false";
    case LUA_TNUMBER:
    case LUA_TFLOAT:
    case LUA_TSTRING: {
        // lua_tostring turns a number into a string in place, so it works on a copy and the
        // caller's value keeps its type. The explicit length keeps embedded zero bytes.
        lua_pushvalue(L, idx);
        std::string s(lua_tostring(L, -1), lua_strlen(L, -1));
        lua_pop(L, 1);
        return s;
    }
    default: return lua_typename(L, lua_type(L, idx));
    }
}

int Print(lua_State* L)
{
    std::string line;
    int n = lua_gettop(L);
    for (int i = 1; i <= n; i++) {
        if (i > 1) line += "\t";
        line += ToText(L, i);
    }
    Self(L)->AppendOutput(line + "\n");
    return 0;
}

int Type(lua_State* L)
{
    lua_pushstring(L, lua_typename(L, lua_type(L, 1)));
    return 1;
}

int ToString(lua_State* L)
{
    std::string s = ToText(L, 1);
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

int PCall(lua_State* L)
{
    // Everything above the function is an argument. After the call the stack holds either all
    // results or just the error message, so one boolean slipped in at the bottom completes both
    // cases: a function returning 3 gives true, 3.
    int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
    lua_pushboolean(L, status == 0);
    lua_insert(L, 1);
    return lua_gettop(L);
}

int XPCall(lua_State* L)
{
    // xpcall(f, handler)
    lua_settop(L, 2);
    lua_insert(L, 1);  // handler below the function
    int status = lua_pcall(L, 0, LUA_MULTRET, 1);
    lua_pushboolean(L, status == 0);
    // The boolean takes the handler's slot, so a function returning 5 yields true, 5 and then the
    // status 0.
    lua_replace(L, 1);
    lua_pushnumber(L, status);
    return lua_gettop(L);
}

int ErrorFn(lua_State* L)
{
    lua_settop(L, 1);
    return lua_error(L);
}

int SetMetatable(lua_State* L)
{
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

int GetMetatable(lua_State* L)
{
    if (!lua_getmetatable(L, 1)) lua_pushnil(L);
    return 1;
}

int RawGet(lua_State* L)
{
    lua_settop(L, 2);
    lua_rawget(L, 1);
    return 1;
}

int RawSet(lua_State* L)
{
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 0;
}

int RawEqual(lua_State* L)
{
    lua_pushboolean(L, lua_rawequal(L, 1, 2));
    return 1;
}

int Next(lua_State* L)
{
    lua_settop(L, 2);
    if (lua_next(L, 1)) return 2;
    lua_pushnil(L);
    return 1;
}

int Unpack(lua_State* L)
{
    int n = 0;
    for (;;) {
        lua_rawgeti(L, 1, n + 1);
        // The first nil ends the list: {1, nil, 3} unpacks to the single value 1.
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            return n;
        }
        n++;
    }
}

int CollectGarbage(lua_State* L)
{
    lua_setgcthreshold(L, int(lua_tonumber(L, 1)));
    return 0;
}

int GcInfo(lua_State* L)
{
    lua_pushnumber(L, lua_getgccount(L));
    lua_pushnumber(L, lua_getgcthreshold(L));
    return 2;
}

int NewUserdata(lua_State* L)
{
    lua_settop(L, 1);
    lua_newuserdata(L, 16);
    lua_pushvalue(L, 1);
    lua_setmetatable(L, -2);
    return 1;
}

int CoCreate(lua_State* L)
{
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 1);
    return 1;
}

int CoResume(lua_State* L)
{
    lua_State* co = lua_tothread(L, 1);
    int narg = lua_gettop(L) - 1;
    lua_xmove(L, co, narg);
    int status = lua_resume(co, narg);
    // Status 0 covers both a yield and a normal return, and what then lies on the coroutine's
    // stack is its results: yielding two values gives true plus two, three in all.
    if (status == 0) {
        int nres = lua_gettop(co);
        lua_pushboolean(L, 1);
        lua_xmove(co, L, nres);
        return nres + 1;
    }
    lua_pushboolean(L, 0);
    // A coroutine that resumes itself has the message already on this stack, under the false just
    // pushed, so the two are swapped instead of moved across.
    if (co == L)
        lua_insert(L, -2);
    else
        lua_xmove(co, L, 1);
    return 2;
}

int CoYield(lua_State* L)
{
    return lua_yield(L, lua_gettop(L));
}

}  // namespace

State::State(Libraries libraries)
{
    m_L = lua_open();
    lua_pushlightuserdata(m_L, &g_stateKey);
    lua_pushlightuserdata(m_L, this);
    lua_rawset(m_L, LUA_REGISTRYINDEX);
    if (libraries == Libraries::Standard) {
        luaopen_base(m_L);
        luaopen_string(m_L);
        luaopen_table(m_L);
        // The library openers leave values on the stack. The two functions below are registered
        // after them because they replace the base library's own print and error.
        lua_settop(m_L, 0);
        lua_register(m_L, "print", Print);
        lua_register(m_L, "error", ErrorFn);
        return;
    }
    const struct {
        const char* name;
        lua_CFunction f;
    } globals[] = {
        {"print", Print},       {"type", Type},       {"tostring", ToString},       {"pcall", PCall},
        {"xpcall", XPCall},     {"error", ErrorFn},     {"setmetatable", SetMetatable}, {"getmetatable", GetMetatable},
        {"rawget", RawGet},     {"rawset", RawSet},   {"rawequal", RawEqual},        {"next", Next},
        {"unpack", Unpack},     {"collectgarbage", CollectGarbage}, {"gcinfo", GcInfo}, {"newud", NewUserdata},
    };
    for (const auto& g : globals) lua_register(m_L, g.name, g.f);
    lua_pushstring(m_L, "coroutine");
    lua_newtable(m_L);
    const struct {
        const char* name;
        lua_CFunction f;
    } co[] = {{"create", CoCreate}, {"resume", CoResume}, {"yield", CoYield}};
    for (const auto& c : co) {
        lua_pushstring(m_L, c.name);
        lua_pushcfunction(m_L, c.f);
        lua_settable(m_L, -3);
    }
    lua_settable(m_L, LUA_GLOBALSINDEX);
}

State::~State()
{
    // Finalizers run here and may still print, since m_output is destroyed only after this body.
    lua_close(m_L);
}

void State::AppendOutput(const std::string& s)
{
    m_output += s;
}

namespace {

struct StringSource {
    const std::string* text;
    bool done;
};

const char* ReadString(lua_State*, void* data, size_t* size)
{
    StringSource* s = static_cast<StringSource*>(data);
    // The reader hands over the text in one piece; the null on the next call tells lua_load that
    // the input has ended.
    if (s->done || s->text->empty()) return nullptr;
    s->done = true;
    *size = s->text->size();
    return s->text->data();
}

}  // namespace

int State::Load(const std::string& code, const char* name)
{
    m_error.clear();
    StringSource src{&code, false};
    int status = lua_load(m_L, ReadString, &src, name);
    if (status != 0) {
        m_error = ToText(m_L, -1);
        lua_pop(m_L, 1);
    }
    return status;
}

int State::Run(const std::string& code, const char* name)
{
    m_output.clear();
    int status = Load(code, name);
    if (status != 0) return status;
    status = lua_pcall(m_L, 0, 0, 0);
    if (status != 0) {
        m_error = ToText(m_L, -1);
        lua_pop(m_L, 1);
    }
    return status;
}

std::string State::Eval(const std::string& expr)
{
    m_output.clear();
    if (Load("return " + expr) != 0) return "error: " + m_error;
    if (lua_pcall(m_L, 0, 1, 0) != 0) {
        m_error = ToText(m_L, -1);
        lua_pop(m_L, 1);
        return "error: " + m_error;
    }
    std::string d = Describe(m_L, -1);
    lua_pop(m_L, 1);
    return d;
}

std::string State::Output(const std::string& code)
{
    // Text printed before the failure stays in front: printing a and then raising b gives a, a
    // line break and error: b.
    if (Run(code) != 0) return m_output + "error: " + m_error;
    return m_output;
}

std::string State::Describe(lua_State* L, int idx)
{
    int t = lua_type(L, idx);
    std::string name = lua_typename(L, t);
    if (t == LUA_TNIL) return name;
    if (t == LUA_TTABLE || t == LUA_TFUNCTION || t == LUA_TUSERDATA || t == LUA_TTHREAD) return name;
    return name + " " + ToText(L, idx);
}

VfsFolder::VfsFolder()
{
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "vaskscript-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    m_path = pattern;
    const fs::path previous = fs::current_path();
    // VFS_Init takes no path, so the working directory is switched for the call and then restored.
    fs::current_path(m_path);
    Vask::VFS_Init();
    fs::current_path(previous);
}

VfsFolder::~VfsFolder()
{
    Vask::VFS_Shutdown();
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

void VfsFolder::Write(const std::string& name, const std::string& content) const
{
    std::filesystem::path p = std::filesystem::path(m_path) / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << content;
}

}  // namespace ScriptTest
