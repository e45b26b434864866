#pragma once
#include <cstdarg>
#include <cstdint>

namespace Vask {

// A log output. Every sink owns a format buffer of LOG_BUFFER_SIZE chars.
class LogSink {
public:
    static constexpr int LOG_BUFFER_SIZE = 16384;

    LogSink();
    virtual void Write(const char* text) = 0;
    virtual ~LogSink();

    static void Print(LogSink* sink, const char* text);
    static void Printf(LogSink* sink, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void VPrintf(LogSink* sink, const char* format, va_list args);

    char* Buffer() { return m_szBuffer; }

private:
    char* m_szBuffer;
};

// Appends each line to a file, reopening it for every line.
class FileLog : public LogSink {
public:
    FileLog() = default;
    ~FileLog() override;
    void Write(const char* text) override;
    void Open(const char* path, bool banner);
    const char* GetPath() const { return m_szPath; }

private:
    char* m_szPath = nullptr;
};

// Shows each text in a system-modal message box.
class MessageBoxLog : public LogSink {
public:
    MessageBoxLog() = default;
    void Write(const char* text) override;
    void SetCaption(const char* caption, uint32_t flags);
    const char* GetCaption() const { return m_szCaption; }
    uint32_t GetFlags() const { return m_dwFlags; }

private:
    char m_szCaption[64] = {};
    uint32_t m_dwFlags = 0;
};

extern const char* const VASK_VERSION_TEXT;

void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogLine(const char* text);
// Logs text the first time only; `logged` remembers it.
inline void LogOnce(bool& logged, const char* text)
{
    if (!logged) {
        logged = true;
        LogMessage("%s", text);
    }
}
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

LogSink* GetLogSink();
void SetMainLogSink(LogSink* sink);
void ResetMainLogSink();
LogSink* GetSecondaryLogSink();
void SetSecondaryLogSink(LogSink* sink);
void ResetSecondaryLogSink();
void OpenLogFile(const char* path);

// The static sinks (for the application and tests).
FileLog& GetStaticFileLog();
MessageBoxLog& GetStaticMessageBoxLog();

[[noreturn]] void AssertionFailed(const char* expression, const char* file, int line);

}  // namespace Vask

// Fatal assertion: always checked, in every build.
#define VASK_ASSERT(expr) \
    ((expr) ? (void)0 : ::Vask::AssertionFailed(#expr, __FILE__, __LINE__))

// An invariant the code keeps: checked (and as fatal as VASK_ASSERT) where
// NDEBUG is not defined; elsewhere compiled but never evaluated.
#ifdef NDEBUG
#define VASK_DEBUG_ASSERT(expr) ((void)(false && (expr)))
#else
#define VASK_DEBUG_ASSERT(expr) VASK_ASSERT(expr)
#endif
