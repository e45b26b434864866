#pragma once
// The script host: the one owner of the interpreter state through which the
// program runs script files and text, offers native functions to scripts and
// calls script functions with typed arguments and results.
#include "Core/Containers.h"
#include "Script/ScriptAux.h"

#include <cstddef>
#include <cstdint>

namespace Vask {

class LogSink;

// A typed argument or result of a script-function call.
struct ScriptCallValue {
    enum Type : int32_t {
        FLOAT = 0,
        POINTER = 1,  // light userdata
        INTEGER = 2,  // "number"
        STRING = 3,
        BOOLEAN = 4,
    };

    union {
        float f;
        void* p;
        int32_t i;
        const char* s;  // results: owned by the interpreter
        int32_t b;
    } value;
    int32_t type;

    static ScriptCallValue Float(float f) { ScriptCallValue v; v.value.f = f; v.type = FLOAT; return v; }
    static ScriptCallValue Pointer(void* p) { ScriptCallValue v; v.value.p = p; v.type = POINTER; return v; }
    static ScriptCallValue Integer(int32_t i) { ScriptCallValue v; v.value.p = nullptr; v.value.i = i; v.type = INTEGER; return v; }
    static ScriptCallValue String(const char* s) { ScriptCallValue v; v.value.s = s; v.type = STRING; return v; }
    static ScriptCallValue Boolean(bool b) { ScriptCallValue v; v.value.p = nullptr; v.value.b = b; v.type = BOOLEAN; return v; }
};

// A named integer a script table offers.
struct ScriptConstant {
    const char* name;
    int32_t value;
};

class ScriptHost {
public:
    ScriptHost();
    ~ScriptHost();
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    lua_State* GetState() const { return m_pState; }
    LogSink* GetOutput() const { return m_pOutput; }

    // Null selects the current main log sink.
    void SetOutput(LogSink* sink);
    // The global table that the table-scoped operations address; null for
    // the globals themselves. The text is not copied.
    void SetTable(const char* name) { m_szCurrentTable = name; }
    const char* GetTable() const { return m_szCurrentTable; }

    void ClearLoadedFiles();
    bool IsFileLoaded(const char* name) const;

    // Runs a script file of the virtual file system. With runOnce, a file
    // that already ran is not run again (alreadyLoaded tells).
    bool DoFile(const char* name, bool runOnce, bool* alreadyLoaded);
    void DoString(const char* text);

    // Table-scoped values; each leaves the interpreter stack as it was.
    void RegisterFunctions(const luaL_reg* functions, void* upvalue);
    void RegisterFunction(const char* name, lua_CFunction function, void* upvalue);
    void ClearNames(const luaL_reg* functions);
    void RemoveName(const char* name);
    void ClearName(const char* name) { RemoveName(name); }
    void SetNumber(const char* name, int32_t value);
    // A list of named constants, each set as a number.
    template <size_t N>
    void SetNumbers(const ScriptConstant (&constants)[N])
    {
        for (const ScriptConstant& constant : constants)
            SetNumber(constant.name, constant.value);
    }
    void SetString(const char* name, const char* text);
    void SetPointer(const char* name, void* pointer);
    bool HasFunction(const char* name) const;
    bool HasName(const char* name) const;
    void CloneTable(const char* newName, const char* sourceName);

    // Calls a function of the current table (or a global function); the
    // result records' types are set by the caller. False when the call
    // failed (the failure is logged).
    bool CallFunction(const char* name, const ScriptCallValue* args, int argCount, ScriptCallValue* results, int resultCount);
    // Calls table.name(table, args...); only without a current table.
    bool CallMethod(const char* table, const char* name, const ScriptCallValue* args, int argCount, ScriptCallValue* results,
                    int resultCount);

    // For native functions called from scripts: do the arguments match the
    // signature (one letter each: b, f, n, s, t, u, or any other for any
    // value)? L is the calling thread; null means the host's state.
    static bool CheckArguments(const char* signature, lua_State* L = nullptr);

private:
    void PushTargetTable() const;
    void SetField(const char* name) const;  // target[name] = the value on the top
    bool FindName(const char* name, bool functionOnly) const;
    void LogError() const;  // logs and pops the message on the top

    lua_State* m_pState = nullptr;
    LogSink* m_pOutput = nullptr;
    const char* m_szCurrentTable = nullptr;
    StringArray m_LoadedFiles{32};
};

extern ScriptHost* g_opScriptHost;

// Reports a native function called with arguments that do not match what it
// expects, with the calling script's position. Fatal or logged.
void ReportBadScriptArguments(const char* function, const char* expected, bool fatal, lua_State* L = nullptr);

}  // namespace Vask
