#pragma once
// Console commands: named callbacks in one global list. Static commands
// register themselves while static objects are constructed, before the
// program's entry runs; commands made at run time are unregistered when their
// owner deletes them. The list is a pair of plain pointers that are
// constant-initialised, so registration works in any order.
#include <cstdint>

namespace Vask {

class CommandArgs;
class LogSink;

// A command's code: the parsed line (argument 0 is the command's name), the
// sink that receives the command's output, and the command's user value.
using CommandCallback = void (*)(CommandArgs* args, LogSink* output, void* user);

class ConCommand {
public:
    // Appends the command to the list. name and description are not copied.
    ConCommand(const char* name, CommandCallback callback, const char* description = nullptr,
               void* user = nullptr);
    ~ConCommand();

    ConCommand(const ConCommand&) = delete;
    ConCommand& operator=(const ConCommand&) = delete;

    const char* GetName() const { return m_szName; }
    const char* GetDescription() const { return m_szDescription; }
    CommandCallback GetCallback() const { return m_pCallback; }
    void* GetUser() const { return m_pUser; }
    ConCommand* GetNext() const { return m_pNext; }
    ConCommand* GetPrev() const { return m_pPrev; }

private:
    const char* m_szName;
    const char* m_szDescription;
    CommandCallback m_pCallback;
    void* m_pUser;
    ConCommand* m_pNext = nullptr;
    ConCommand* m_pPrev = nullptr;
};

// First command whose name equals name without regard to ASCII case.
ConCommand* FindCommand(const char* name);
// Head of the command list, in order of registration.
ConCommand* GetFirstCommand();

// Parses line into one shared argument list (32 words, 1,023 characters)
// and runs the command its first word names; the output goes to sink, or to
// the main log sink when sink is null. A line whose first word names no
// command does nothing and says nothing (a command file's line among them);
// the result tells whether a command ran, for the console, which answers
// such a line. The arguments stay valid until the next ExecuteCommand: a
// command that runs further commands takes what it needs from its
// arguments first.
bool ExecuteCommand(const char* line, LogSink* sink = nullptr);

// Runs every line of a command file read through the virtual file system.
// Lines end with CR LF and hold at most 255 characters; empty lines, blank
// lines and lines starting with ";" or "//" are skipped. A missing file does
// nothing.
void ExecFile(const char* path, LogSink* sink = nullptr);

}  // namespace Vask
