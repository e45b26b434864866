// vaskrun: runs one script file through the script host, as the game runs
// its scripts (base, coroutine, string and table libraries; the host's
// print, error and assert). What the script prints goes to standard output,
// one line for each printed value; errors go to standard error, and a failed
// script ends with a non-zero exit code.
#include "Base/Log.h"
#include "Platform/Vfs/Vfs.h"
#include "Script/ScriptHost.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

class StreamSink : public Vask::LogSink {
public:
    explicit StreamSink(FILE* stream) : m_stream(stream) {}
    void Write(const char* text) override
    {
        std::fputs(text, m_stream);
        std::fputc('\n', m_stream);
        std::fflush(m_stream);
    }

private:
    FILE* m_stream;
};

// Script output: the host writes its logged script errors to the same sink
// as print, so they are told apart by their prefix.
class ScriptOutputSink : public Vask::LogSink {
public:
    void Write(const char* text) override
    {
        FILE* stream = std::strncmp(text, "ScriptError: ", 13) == 0 ? stderr : stdout;
        std::fputs(text, stream);
        std::fputc('\n', stream);
        std::fflush(stream);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vaskrun <script file>\n");
        return 2;
    }
    static StreamSink errors(stderr);
    Vask::SetMainLogSink(&errors);
    Vask::SetSecondaryLogSink(nullptr);

    // The script's folder is the root of the virtual file system, so the
    // script reads its neighbours by relative names.
    namespace fs = std::filesystem;
    const fs::path script(argv[1]);
    std::error_code ec;
    if (script.has_parent_path()) fs::current_path(script.parent_path(), ec);
    if (ec || !Vask::VFS_Init()) {
        std::fprintf(stderr, "vaskrun: cannot open the folder of %s\n", argv[1]);
        return 2;
    }
    const std::string name = script.filename().string();
    int result = 0;
    {
        static ScriptOutputSink output;
        Vask::ScriptHost host;
        host.SetOutput(&output);
        if (!host.DoFile(name.c_str(), false, nullptr)) {
            // A missing or empty file fails without a message of the host.
            Vask::IFileStream* file = Vask::VFS_OpenFile(name.c_str(), Vask::VFS_MODE_READ);
            if (file == nullptr)
                std::fprintf(stderr, "vaskrun: cannot read %s\n", argv[1]);
            else if (file->Size() == 0)
                std::fprintf(stderr, "vaskrun: %s is empty\n", argv[1]);
            Vask::VFS_CloseFile(file);
            result = 1;
        }
    }
    Vask::VFS_Shutdown();
    return result;
}
