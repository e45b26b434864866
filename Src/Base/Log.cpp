/*
 * Routes program messages to two replaceable outputs: a main sink, by default a log file, and a
 * secondary one, by default a message box. Plain messages go to the main sink alone, while
 * warnings and fatal errors pass through Report to both. Each sink formats into its own buffer,
 * which Report also uses to hand the finished text from one sink to the other. Failed assertions
 * end in FatalError, which exits the process.
 */
#include "Base/Log.h"

#include "Platform/Os/Dialog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace Vask {

const char* const VASK_VERSION_TEXT = "Vask v0.88, Release build ( " __DATE__ ", " __TIME__ " )";

namespace {

const char* const WARNING_BANNER = "*** WARNING **************************************************:";
const char* const ERROR_BANNER = "*** ERROR ****************************************************:";

// The static sinks are constructed on first use so that they exist for any
// report made during static initialisation, and live until the process ends.
FileLog* StaticFileLog()
{
    // Built in malloc memory and not destroyed, so code that logs from static destructors during
    // exit still finds a live sink.
    static FileLog* log = new (std::malloc(sizeof(FileLog))) FileLog();
    return log;
}

MessageBoxLog* StaticMessageBoxLog()
{
    static MessageBoxLog* log = new (std::malloc(sizeof(MessageBoxLog))) MessageBoxLog();
    return log;
}

LogSink* g_opMainSink = nullptr;
// Kept apart from the pointer so that a null sink can be set on purpose to silence the output;
// only while this is false does the default file log apply.
bool g_bMainSinkSet = false;
LogSink* g_opSecondarySink = nullptr;
bool g_bSecondarySinkSet = false;
bool g_bReportedProblem = false;

LogSink* MainSink()
{
    return g_bMainSinkSet ? g_opMainSink : StaticFileLog();
}

LogSink* SecondarySink()
{
    return g_bSecondarySinkSet ? g_opSecondarySink : StaticMessageBoxLog();
}

// The banner goes to the main sink only. If both sinks are null, the beep is all that remains.
void Report(const char* banner, const char* format, va_list args)
{
    // Done at the first report only, so a caption set after that stays, while one set earlier is
    // replaced.
    if (!g_bReportedProblem) {
        g_bReportedProblem = true;
        StaticMessageBoxLog()->SetCaption("Error:", Os::MB_ICONEXCLAMATION);
    }
    LogSink* main = MainSink();
    LogSink* secondary = SecondarySink();
    const char* text = nullptr;
    if (main) {
        main->Write(banner);
        // The arguments are formatted once, because a va_list cannot be read again after vsnprintf
        // has used it. The secondary sink gets the text from the main sink's buffer and formats
        // for itself only when there is no main sink.
        std::vsnprintf(main->Buffer(), LogSink::LOG_BUFFER_SIZE, format, args);
        main->Write(main->Buffer());
        text = main->Buffer();
    }
    if (secondary) {
        if (text) {
            secondary->Write(text);
        } else {
            std::vsnprintf(secondary->Buffer(), LogSink::LOG_BUFFER_SIZE, format, args);
            secondary->Write(secondary->Buffer());
        }
    }
    Os::Beep();
}

}  // namespace

LogSink::LogSink() : m_szBuffer(static_cast<char*>(std::malloc(LOG_BUFFER_SIZE)))
{
    // Makes Buffer() a valid empty string before anything is formatted.
    m_szBuffer[0] = 0;
}

LogSink::~LogSink()
{
    std::free(m_szBuffer);
}

// Text is passed on as it is, so percent signs in it have no special meaning. A null sink or text
// is ignored.
void LogSink::Print(LogSink* sink, const char* text)
{
    if (sink && text)
        sink->Write(text);
}

void LogSink::Printf(LogSink* sink, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VPrintf(sink, format, args);
    va_end(args);
}

void LogSink::VPrintf(LogSink* sink, const char* format, va_list args)
{
    if (!sink || !format)
        return;
    // Text over 16383 characters is cut to leave room for the terminator.
    std::vsnprintf(sink->m_szBuffer, LOG_BUFFER_SIZE, format, args);
    sink->Write(sink->m_szBuffer);
}

FileLog::~FileLog()
{
    std::free(m_szPath);
}

// Empties or creates the file and remembers its path. A null or empty path, or a file that cannot
// be opened, leaves no path, and Write then drops its text.
void FileLog::Open(const char* path, bool banner)
{
    std::free(m_szPath);
    m_szPath = nullptr;
    if (!path || !*path)
        return;
    m_szPath = strdup(path);
    FILE* file = std::fopen(m_szPath, "w");
    if (!file) {
        std::free(m_szPath);
        m_szPath = nullptr;
        return;
    }
    if (banner) {
        char hyphens[81];
        std::memset(hyphens, '-', 80);
        hyphens[80] = 0;
        std::time_t now = std::time(nullptr);
        // asctime ends its text with a newline, so the second row of hyphens needs none before it.
        std::fprintf(file, "%s\n %s\n File created on %s%s\n\n", hyphens, VASK_VERSION_TEXT,
                     std::asctime(std::localtime(&now)), hyphens);
    }
    std::fclose(file);
}

void FileLog::Write(const char* text)
{
    if (!m_szPath)
        return;
    // Closing the file after each line hands the line to the system at once, so it is not lost in
    // a stream buffer if the program crashes next.
    FILE* file = std::fopen(m_szPath, "a");
    if (!file)
        return;
    std::fputs(text, file);
    std::fputc('\n', file);
    std::fclose(file);
}

void MessageBoxLog::SetCaption(const char* caption, uint32_t flags)
{
    // Captions longer than 63 characters are cut to fit.
    std::snprintf(m_szCaption, sizeof(m_szCaption), "%s", caption ? caption : "");
    m_dwFlags = flags;
}

void MessageBoxLog::Write(const char* text)
{
    Os::ShowMessageBox(text, m_szCaption, m_dwFlags | Os::MB_SYSTEMMODAL);
}

void LogMessage(const char* format, ...)
{
    LogSink* sink = MainSink();
    if (!sink)
        return;
    va_list args;
    va_start(args, format);
    LogSink::VPrintf(sink, format, args);
    va_end(args);
}

void LogLine(const char* text)
{
    LogSink::Print(MainSink(), text);
}

void LogWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Report(WARNING_BANNER, format, args);
    va_end(args);
}

// The text reaches the sinks before exit, whose status is -1. Callers can rely on it not
// returning.
void FatalError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Report(ERROR_BANNER, format, args);
    va_end(args);
    std::exit(-1);
}

void AssertionFailed(const char* expression, const char* file, int line)
{
    FatalError("Assertion failed! (%s) -> File ( %s ), Line ( %d )", expression, file, line);
}

LogSink* GetLogSink() { return MainSink(); }

// The sink is borrowed: it must stay alive until it is replaced or ResetMainLogSink is called.
// Null turns plain messages off, and GetLogSink then returns null.
void SetMainLogSink(LogSink* sink)
{
    g_opMainSink = sink;
    g_bMainSinkSet = true;
}

void ResetMainLogSink()
{
    g_opMainSink = nullptr;
    g_bMainSinkSet = false;
}

LogSink* GetSecondaryLogSink() { return SecondarySink(); }

void SetSecondaryLogSink(LogSink* sink)
{
    g_opSecondarySink = sink;
    g_bSecondarySinkSet = true;
}

void ResetSecondaryLogSink()
{
    g_opSecondarySink = nullptr;
    g_bSecondarySinkSet = false;
}

// Opens the static file log even while another main sink is set; messages reach the file only when
// that log is the main sink again.
void OpenLogFile(const char* path)
{
    StaticFileLog()->Open(path, true);
}

FileLog& GetStaticFileLog() { return *StaticFileLog(); }
MessageBoxLog& GetStaticMessageBoxLog() { return *StaticMessageBoxLog(); }

}  // namespace Vask
