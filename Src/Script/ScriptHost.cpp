/*
 * Runs Lua scripts for the program and passes values between them and native code. A ScriptHost
 * owns one interpreter state and publishes itself in g_opScriptHost, through which the free
 * functions find the state and the output. Registration, setters, lookups and CallFunction work on
 * the globals, or on the global table named by m_szCurrentTable when that is set. Calls turn
 * ScriptCallValue records into stack values, run protected, and convert the results back before
 * StackGuard restores the stack. Failed loads and calls are logged by LogError, whereas Error,
 * Assert and Panic end the program through FatalError.
 */
#include "Script/ScriptHost.h"

#include "Base/Log.h"
#include "Platform/Vfs/Vfs.h"
#include "Script/ScriptApi.h"

#include <cstring>
#include <string>
#include <strings.h>

namespace Vask {

ScriptHost* g_opScriptHost = nullptr;

namespace {

// Falls back to the general log sink while no host is published.
LogSink* HostOutput()
{
    return g_opScriptHost != nullptr ? g_opScriptHost->GetOutput() : GetLogSink();
}

// The text of a value for a message: strings and numbers as text, other
// values by their type name.
const char* MessageText(lua_State* L, int idx)
{
    // lua_isstring also accepts numbers, and lua_tostring then turns the number in that slot into
    // a string. The text belongs to the interpreter, so it is used while the value is still on the
    // stack.
    const char* s = lua_isstring(L, idx) ? lua_tostring(L, idx) : nullptr;
    return s != nullptr ? s : lua_typename(L, lua_type(L, idx));
}

// print: every argument through the global tostring, each written to the
// host's output as an entry of its own.
int Print(lua_State* L)
{
    // Counted before anything is pushed, so n covers the arguments alone.
    int n = lua_gettop(L);
    lua_pushliteral(L, "tostring");
    lua_gettable(L, LUA_GLOBALSINDEX);
    for (int i = 1; i <= n; i++) {
        // The tostring function stays on top between rounds. With two arguments it sits in slot 3;
        // its copy and the argument go to 4 and 5, the call leaves the text in 4, and the pop
        // uncovers slot 3 again.
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        const char* s = lua_tostring(L, -1);
        if (s == nullptr) return luaL_error(L, "`tostring' must return a string to `print'");
        LogSink::Print(HostOutput(), s);
        lua_pop(L, 1);
    }
    return 0;
}

// error(message [, level]): ends the program; pcall cannot catch it.
int Error(lua_State* L)
{
    luaL_checkany(L, 1);
    // The default level 0 adds no position: error("bad") reports just "bad", while error("bad", 1)
    // puts the position from luaL_where in front.
    int level = luaL_optint(L, 2, 0);
    // Drops the level, so the message is on top for MessageText whether or not a position is
    // joined to it.
    lua_settop(L, 1);
    if (lua_isstring(L, 1) && level > 0) {
        luaL_where(L, level);
        lua_pushvalue(L, 1);
        lua_concat(L, 2);
    }
    FatalError("ScriptError: %s", MessageText(L, -1));
}

// assert(value [, message]): returns nothing when value holds; otherwise
// ends the program with the message and the caller's position.
int Assert(lua_State* L)
{
    luaL_checkany(L, 1);
    // No value comes back, so a script cannot use assert(x) as an expression that yields x.
    if (lua_toboolean(L, 1)) return 0;
    std::string text;
    if (!lua_isnoneornil(L, 2)) text = MessageText(L, 2);
    // The position is appended after the message; without a message it is the whole text.
    luaL_where(L, 1);
    text += lua_tostring(L, -1);
    FatalError("ScriptError: Assertion failed -> %s", text.c_str());
}

// The interpreter calls this for an error raised outside a protected call. FatalError does not
// return, hence no result here or in Error and Assert.
int Panic(lua_State* L)
{
    FatalError("Lua panic: %s", MessageText(L, -1));
}

// Puts the stack back to its height at construction, whichever way the scope is left. Create it
// before the first push; values pushed later are gone once it ends.
struct StackGuard {
    lua_State* L;
    int top;
    explicit StackGuard(lua_State* state) : L(state), top(lua_gettop(state)) {}
    ~StackGuard() { lua_settop(L, top); }
};

// The interpreter has separate integer and float types, so the record's type decides which one the
// script sees. CallFunction asks for null pointers as nil, while CallMethod passes them as light
// userdata.
void PushCallValue(lua_State* L, const ScriptCallValue& v, bool nullPointerIsNil)
{
    switch (v.type) {
    case ScriptCallValue::FLOAT: lua_pushfloat(L, v.value.f); break;
    case ScriptCallValue::POINTER:
        if (v.value.p == nullptr && nullPointerIsNil)
            lua_pushnil(L);
        else
            lua_pushlightuserdata(L, v.value.p);
        break;
    case ScriptCallValue::INTEGER: lua_pushnumber(L, v.value.i); break;
    case ScriptCallValue::STRING: lua_pushstring(L, v.value.s); break;
    case ScriptCallValue::BOOLEAN: lua_pushboolean(L, v.value.b); break;
    default: lua_pushnil(L); break;
    }
}

// The caller sets v.type beforehand to choose the conversion; a record of another type is left
// untouched.
void ReadCallValue(lua_State* L, int idx, ScriptCallValue& v)
{
    switch (v.type) {
    // A boolean read as a number is 1 or 0 (the interpreter's own
    // conversion would make true 0).
    case ScriptCallValue::FLOAT:
        v.value.f = lua_isboolean(L, idx) ? float(lua_toboolean(L, idx)) : lua_tofloat(L, idx);
        break;
    case ScriptCallValue::POINTER: v.value.p = lua_touserdata(L, idx); break;
    case ScriptCallValue::INTEGER:
        v.value.i = lua_isboolean(L, idx) ? lua_toboolean(L, idx) : lua_tonumber(L, idx);
        break;
    // The text stays the property of the interpreter; a caller who needs it for longer has to copy
    // it.
    case ScriptCallValue::STRING: v.value.s = lua_tostring(L, idx); break;
    case ScriptCallValue::BOOLEAN: v.value.b = lua_toboolean(L, idx); break;
    default: break;
    }
}

// With count 2 and a function returning 10, 20, record 0 reads index -2 and gets 10, record 1
// reads -1 and gets 20. lua_pcall pads missing results with nil, so the slots exist.
void ReadResults(lua_State* L, ScriptCallValue* results, int count)
{
    // Record k gets the value count - k places below the top: the order in
    // which the function returned them.
    for (int k = 0; k < count; k++) ReadCallValue(L, -(count - k), results[k]);
}

struct BufferSource {
    const char* data;
    size_t size;
};

// Reader for lua_load: hands over the whole buffer on the first call, then zeroes the size so that
// the next call returns null, which marks the end of the input.
const char* ReadOnce(lua_State*, void* ud, size_t* size)
{
    BufferSource* b = static_cast<BufferSource*>(ud);
    if (b->size == 0) return nullptr;
    *size = b->size;
    b->size = 0;
    return b->data;
}

}  // namespace

ScriptHost::ScriptHost()
{
    g_opScriptHost = this;
    m_pState = lua_open();
    if (m_pState == nullptr) FatalError("Can't initialize lua state");
    m_pOutput = GetLogSink();
    lua_atpanic(m_pState, Panic);
    lua_register(m_pState, "print", Print);
    lua_register(m_pState, "error", Error);
    lua_register(m_pState, "assert", Assert);
    luaopen_base(m_pState);
    // Opening a library leaves values on the stack; they are dropped so that the host starts with
    // an empty one.
    lua_settop(m_pState, 0);
    luaopen_string(m_pState);
    lua_settop(m_pState, 0);
    luaopen_table(m_pState);
    lua_settop(m_pState, 0);
}

ScriptHost::~ScriptHost()
{
    lua_settop(m_pState, 0);
    // Closing the state runs the remaining finalizers, which may still print, so the host stays
    // published until this is done.
    lua_close(m_pState);
    m_pState = nullptr;
    // Another host may have published itself since, and its pointer must not be cleared.
    if (g_opScriptHost == this) g_opScriptHost = nullptr;
    m_LoadedFiles.Clear();
}

void ScriptHost::SetOutput(LogSink* sink)
{
    m_pOutput = sink != nullptr ? sink : GetLogSink();
}

void ScriptHost::ClearLoadedFiles()
{
    if (m_LoadedFiles.Count() > 0) m_LoadedFiles.Clear();
}

// Ignores case but compares the whole name: "A.lua" matches "a.LUA", not "x/a.lua".
bool ScriptHost::IsFileLoaded(const char* name) const
{
    for (const String& s : m_LoadedFiles) {
        if (s.EqualsNoCase(name)) return true;
    }
    return false;
}

// Expects the error value on top of the stack and pops it, so call it once after a failed load or
// call, before anything else is pushed.
void ScriptHost::LogError() const
{
    LogSink::Printf(m_pOutput, "ScriptError: %s", MessageText(m_pState, -1));
    lua_pop(m_pState, 1);
}

bool ScriptHost::DoFile(const char* name, bool runOnce, bool* alreadyLoaded)
{
    // A file that already ran counts as success. alreadyLoaded is written only when runOnce is
    // set.
    if (runOnce) {
        bool loaded = IsFileLoaded(name);
        if (alreadyLoaded != nullptr) *alreadyLoaded = loaded;
        if (loaded) return true;
    }
    IFileStream* file = VFS_OpenFile(name, VFS_MODE_READ);
    if (file == nullptr) return false;
    uint32_t size = file->Size();
    const uint8_t* content = size > 0 ? file->GetContent() : nullptr;
    if (size == 0 || content == nullptr) {
        VFS_CloseFile(file);
        return false;
    }
    StackGuard guard(m_pState);
    BufferSource src{reinterpret_cast<const char*>(content), size};
    bool ok = false;
    // The file name serves as the chunk name, which error messages show as the source.
    if (lua_load(m_pState, ReadOnce, &src, name) != 0) {
        LogError();
    } else if (lua_pcall(m_pState, 0, LUA_MULTRET, 0) != 0) {
        LogError();
    } else {
        ok = true;
    }
    // src points at content obtained from this stream, so the stream is closed only after lua_load
    // has read it.
    VFS_CloseFile(file);
    // A file that failed is not recorded, so a later runOnce call tries it again.
    if (runOnce && ok) m_LoadedFiles.Add(String(name));
    return ok;
}

void ScriptHost::DoString(const char* text)
{
    if (text == nullptr) return;
    StackGuard guard(m_pState);
    BufferSource src{text, strlen(text)};
    // The text doubles as the chunk name. Failure is only logged; the caller gets no result.
    if (lua_load(m_pState, ReadOnce, &src, text) != 0 || lua_pcall(m_pState, 0, LUA_MULTRET, 0) != 0) LogError();
}

// ---------------------------------------------------------------------------
// Table-scoped values

void ScriptHost::PushTargetTable() const
{
    // Leaves exactly one value on the stack. A named table that does not exist is not created
    // here, so it has to exist before SetField stores into it.
    if (m_szCurrentTable != nullptr) {
        lua_pushstring(m_pState, m_szCurrentTable);
        lua_gettable(m_pState, LUA_GLOBALSINDEX);
    } else {
        lua_pushvalue(m_pState, LUA_GLOBALSINDEX);
    }
}

void ScriptHost::SetField(const char* name) const
{
    // Stack: value. An ordinary store, so __newindex of the table applies.
    PushTargetTable();
    lua_pushstring(m_pState, name);
    // The stack is now value, table, name, so -3 is the value; after the copy, -3 is the table
    // that lua_settable needs. The table and the original value remain for the caller's StackGuard
    // to drop.
    lua_pushvalue(m_pState, -3);
    lua_settable(m_pState, -3);
}

void ScriptHost::RegisterFunctions(const luaL_reg* functions, void* upvalue)
{
    StackGuard guard(m_pState);
    int nup = upvalue != nullptr ? 1 : 0;
    // Without a library name luaL_openlib expects the target table below the upvalues, so the
    // globals go first. With a name it finds or creates that global table itself.
    if (m_szCurrentTable == nullptr) lua_pushvalue(m_pState, LUA_GLOBALSINDEX);
    if (upvalue != nullptr) lua_pushlightuserdata(m_pState, upvalue);
    luaL_openlib(m_pState, m_szCurrentTable, functions, nup);
}

void ScriptHost::RegisterFunction(const char* name, lua_CFunction function, void* upvalue)
{
    // The entry with the null name ends the list. The array only has to last for the call, as Lua
    // copies the name.
    const luaL_reg list[] = {{name, function}, {nullptr, nullptr}};
    RegisterFunctions(list, upvalue);
}

void ScriptHost::ClearNames(const luaL_reg* functions)
{
    for (; functions->name != nullptr; functions++) RemoveName(functions->name);
}

void ScriptHost::RemoveName(const char* name)
{
    StackGuard guard(m_pState);
    // Storing nil is how Lua removes a table entry.
    lua_pushnil(m_pState);
    SetField(name);
}

void ScriptHost::SetNumber(const char* name, int32_t value)
{
    StackGuard guard(m_pState);
    lua_pushnumber(m_pState, value);
    SetField(name);
}

void ScriptHost::SetString(const char* name, const char* text)
{
    StackGuard guard(m_pState);
    lua_pushstring(m_pState, text);  // nil for a null text
    SetField(name);
}

// A null pointer is stored as light userdata, so the name still exists afterwards, unlike a null
// text in SetString.
void ScriptHost::SetPointer(const char* name, void* pointer)
{
    StackGuard guard(m_pState);
    lua_pushlightuserdata(m_pState, pointer);
    SetField(name);
}

// Searches the table's own entries without metamethods, so a name supplied only through __index is
// not found here although CallFunction could reach it.
bool ScriptHost::FindName(const char* name, bool functionOnly) const
{
    StackGuard guard(m_pState);
    lua_State* L = m_pState;
    if (m_szCurrentTable != nullptr)
        lua_pushstring(L, m_szCurrentTable);
    else
        lua_pushliteral(L, "_G");
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (!lua_istable(L, -1)) return false;
    int t = lua_gettop(L);
    size_t len = strlen(name);
    lua_pushnil(L);
    // lua_next needs the previous key unchanged on top, so each round pops only the value. The
    // type test comes before lua_tostring, which would turn a number key into a string and upset
    // the traversal.
    while (lua_next(L, t)) {
        // Only string keys, compared byte for byte; numbers are not named.
        if (lua_type(L, -2) == LUA_TSTRING && lua_strlen(L, -2) == len && memcmp(lua_tostring(L, -2), name, len) == 0 &&
            (!functionOnly || lua_isfunction(L, -1)))
            return true;
        lua_pop(L, 1);
    }
    return false;
}

bool ScriptHost::HasFunction(const char* name) const
{
    return FindName(name, true);
}

bool ScriptHost::HasName(const char* name) const
{
    return FindName(name, false);
}

void ScriptHost::CloneTable(const char* newName, const char* sourceName)
{
    // Works on globals only; with a current table set it does nothing.
    if (m_szCurrentTable != nullptr) return;
    StackGuard guard(m_pState);
    lua_State* L = m_pState;
    lua_newtable(L);
    int copy = lua_gettop(L);
    lua_pushstring(L, newName);
    lua_pushvalue(L, copy);
    // The new table is stored before the source is looked up, so a missing source leaves newName
    // as an empty table, and the two names must differ.
    lua_settable(L, LUA_GLOBALSINDEX);
    lua_pushstring(L, sourceName);
    lua_gettable(L, LUA_GLOBALSINDEX);
    if (!lua_istable(L, -1)) return;
    int source = lua_gettop(L);
    // A shallow copy: tables and functions are shared, the metatable is not.
    lua_pushnil(L);
    while (lua_next(L, source)) {
        // Key, value becomes key, key, value. The raw store uses up the upper two and leaves one
        // key for lua_next.
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, copy);
    }
}

// ---------------------------------------------------------------------------
// Calls

bool ScriptHost::CallFunction(const char* name, const ScriptCallValue* args, int argCount, ScriptCallValue* results, int resultCount)
{
    lua_State* L = m_pState;
    StackGuard guard(L);
    if (m_szCurrentTable != nullptr) {
        lua_pushstring(L, m_szCurrentTable);
        lua_gettable(L, LUA_GLOBALSINDEX);
        if (lua_istable(L, -1)) {
            lua_pushstring(L, name);
            lua_gettable(L, -2);
        } else {
            lua_pushnil(L);  // a missing table is a missing function: the call fails
        }
        // Removes the table from beneath the function, so that the function lies directly under
        // its arguments.
        lua_remove(L, -2);
    } else {
        lua_pushstring(L, name);
        lua_gettable(L, LUA_GLOBALSINDEX);
    }
    for (int i = 0; i < argCount; i++) PushCallValue(L, args[i], true);
    // A missing function is a nil being called, so it fails here, is logged and returns false,
    // with the result records untouched.
    if (lua_pcall(L, argCount, resultCount, 0) != 0) {
        LogError();
        return false;
    }
    ReadResults(L, results, resultCount);
    return true;
}

bool ScriptHost::CallMethod(const char* table, const char* name, const ScriptCallValue* args, int argCount, ScriptCallValue* results,
                            int resultCount)
{
    // Refused without a log entry while a current table is set, since the table is given by name
    // among the globals.
    if (m_szCurrentTable != nullptr) return false;
    lua_State* L = m_pState;
    StackGuard guard(L);
    lua_pushstring(L, table);
    lua_gettable(L, LUA_GLOBALSINDEX);
    if (lua_istable(L, -1)) {
        lua_pushstring(L, name);
        lua_gettable(L, -2);
    } else {
        lua_pushnil(L);
    }
    lua_insert(L, -2);  // the function, then the table as the first argument
    for (int i = 0; i < argCount; i++) PushCallValue(L, args[i], false);
    // One more than argCount, because the table itself goes first as self.
    if (lua_pcall(L, argCount + 1, resultCount, 0) != 0) {
        LogError();
        return false;
    }
    ReadResults(L, results, resultCount);
    return true;
}

// ---------------------------------------------------------------------------
// Argument checks

bool ScriptHost::CheckArguments(const char* signature, lua_State* L)
{
    // The default is the host's main state. A native function called from a coroutine must pass
    // its own L, as its arguments lie on that thread's stack.
    if (L == nullptr) {
        if (g_opScriptHost == nullptr) return false;
        L = g_opScriptHost->m_pState;
    }
    int n = lua_gettop(L);
    // One letter per argument and an exact count: "nsu" accepts (5, "a", nil) but rejects (5,
    // "a").
    if (int(strlen(signature)) != n) return false;
    for (int i = 1; i <= n; i++) {
        int t = lua_type(L, i);
        bool ok = true;
        switch (signature[i - 1]) {
        case 'b': ok = t == LUA_TBOOLEAN || t == LUA_TNUMBER; break;
        // Shares the test for 's', so 'f' lets a string through whatever its text is.
        case 'f':
        case 's': ok = t == LUA_TNUMBER || t == LUA_TFLOAT || t == LUA_TSTRING; break;
        case 'n': ok = lua_isnumber(L, i) != 0; break;
        case 't': ok = t == LUA_TTABLE; break;
        case 'u': ok = t == LUA_TUSERDATA || t == LUA_TLIGHTUSERDATA || t == LUA_TNIL; break;
        // An unknown letter accepts a value of any type.
        default: break;
        }
        if (!ok) return false;
    }
    return true;
}

void ReportBadScriptArguments(const char* function, const char* expected, bool fatal, lua_State* L)
{
    if (L == nullptr && g_opScriptHost != nullptr) L = g_opScriptHost->GetState();
    const char* source = "?";
    int line = 0;
    lua_Debug ar;
    // Level 0 is the running native function and level 1 its caller, the script line to report.
    // Without a state or a caller the report shows "?" and 0.
    if (L != nullptr && lua_getstack(L, 1, &ar) && lua_getinfo(L, "Sl", &ar)) {
        // short_src is an array inside ar, which therefore lives in the outer scope until the
        // message is written.
        source = ar.short_src;
        line = ar.currentline;
    }
    const char* format = "ScriptError: Function <%s> has inproper arguments, expected <%s>, source <%s,%d>";
    if (fatal) FatalError(format, function, expected, source, line);
    LogSink::Printf(HostOutput(), format, function, expected, source, line);
}

}  // namespace Vask
