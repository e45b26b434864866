#include "Core/ConCommand.h"
#include "Base/Log.h"
#include "Platform/Vfs/Vfs.h"

#include <cstring>

namespace Vask {

namespace {

constexpr uint32_t COMMAND_FILE_LINE_LENGTH = 255;

// A command file that runs itself (directly or through others) stops here
// instead of exhausting the stack.
constexpr int COMMAND_FILE_MAX_NESTING = 16;
int g_iCommandFileNesting = 0;

bool IsSpaceOrTab(char c)
{
    return c == ' ' || c == '\t';
}

void RunLine(const char* line, LogSink* sink)
{
    while (IsSpaceOrTab(*line))
        ++line;
    if (!*line || *line == ';' || (line[0] == '/' && line[1] == '/'))
        return;
    ExecuteCommand(line, sink);
}

}  // namespace

void ExecFile(const char* path, LogSink* sink)
{
    if (!path)
        return;
    if (g_iCommandFileNesting >= COMMAND_FILE_MAX_NESTING) {
        LogMessage("WARNING: Command file <%s> not run: files nested deeper than %d levels", path,
                   COMMAND_FILE_MAX_NESTING);
        return;
    }
    IFileStream* file = VFS_OpenFile(path, VFS_MODE_READ);
    if (!file)
        return;
    ++g_iCommandFileNesting;

    const uint64_t size = file->Size();
    const char* content = size ? reinterpret_cast<const char*>(file->GetContent()) : nullptr;
    bool reportedCut = false;
    uint64_t position = 0;
    while (content && position < size) {
        // A line ends at a carriage return, at the end of the content or
        // after 255 characters; the two characters after it (CR LF) are
        // stepped over.
        uint32_t length = 0;
        while (position + length < size && content[position + length] != '\r' &&
               length < COMMAND_FILE_LINE_LENGTH)
            ++length;
        if (length == COMMAND_FILE_LINE_LENGTH && position + length < size &&
            content[position + length] != '\r' && !reportedCut) {
            LogMessage("WARNING: Command file <%s> has a line longer than %u characters, cut",
                       path, COMMAND_FILE_LINE_LENGTH);
            reportedCut = true;
        }
        if (length > 0) {
            char line[COMMAND_FILE_LINE_LENGTH + 1];
            std::memcpy(line, content + position, length);
            line[length] = 0;
            RunLine(line, sink);
        }
        position += length + 2;
    }

    --g_iCommandFileNesting;
    VFS_CloseFile(file);
}

}  // namespace Vask
