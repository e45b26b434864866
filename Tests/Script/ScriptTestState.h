// A small harness around an interpreter state for the script tests: a few
// native helpers (print, type, pcall, error, metatables, coroutines and the
// collector) and ways to run a chunk and read its results.
#pragma once

#include "Script/ScriptApi.h"

#include <string>

namespace ScriptTest {

// A chunk and what running it prints (or the error it stops with).
struct OutputCase {
    const char* code;
    const char* expected;
};

class State {
public:
    // Minimal: the harness's own helpers only. Standard: the base (with
    // coroutine), string and table libraries, plus the harness's print and
    // a plain error function.
    enum class Libraries { Minimal, Standard };

    explicit State(Libraries libraries = Libraries::Minimal);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    lua_State* L() const { return m_L; }

    // Loads a chunk; 0 or the load status, with the message in Error().
    int Load(const std::string& code, const char* name = "=test");
    // Runs a chunk; returns its status. Output of print goes to Output(),
    // an error message to Error().
    int Run(const std::string& code, const char* name = "=test");
    // Runs "return <expr>" and describes the first result as "<type> <text>".
    std::string Eval(const std::string& expr);
    // Runs a chunk and returns its output, or "error: <message>".
    std::string Output(const std::string& code);

    const std::string& Output() const { return m_output; }
    const std::string& Error() const { return m_error; }

    static std::string Describe(lua_State* L, int idx);
    void AppendOutput(const std::string& s);

private:
    lua_State* m_L;
    std::string m_output;
    std::string m_error;
};

// A temporary folder that is the root of the virtual file system while the
// object lives; files written into it are reachable by relative names.
class VfsFolder {
public:
    VfsFolder();
    ~VfsFolder();
    VfsFolder(const VfsFolder&) = delete;
    VfsFolder& operator=(const VfsFolder&) = delete;

    const std::string& Path() const { return m_path; }
    void Write(const std::string& name, const std::string& content) const;

private:
    std::string m_path;
};

}  // namespace ScriptTest
