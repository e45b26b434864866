#pragma once
// Log capture for tests: what the main log (and, when asked, the message-box
// log) is given while a capture lives. With VASK_TEST_VERBOSE set in the
// environment every captured line is printed to standard error as well.
#include "Base/Log.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace VaskTest {

// Collects the texts one log sink is given.
class RecordingSink : public Vask::LogSink {
public:
    void Write(const char* text) override
    {
        lines.emplace_back(text);
        static const bool verbose = std::getenv("VASK_TEST_VERBOSE") != nullptr;
        if (verbose)
            std::fprintf(stderr, "log: %s\n", text);
    }

    // Lines that hold part.
    int Count(std::string_view part) const
    {
        int count = 0;
        for (const auto& line : lines)
            count += line.find(part) != std::string::npos;
        return count;
    }
    bool Contains(std::string_view part) const { return Count(part) > 0; }
    // A line that starts with prefix.
    bool StartsWith(std::string_view prefix) const
    {
        for (const auto& line : lines)
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    // Every line with a line end, for failure messages.
    std::string Text() const
    {
        std::string all;
        for (const auto& line : lines)
            all += line + "\n";
        return all;
    }

    std::vector<std::string> lines;
};

// Collects the main log while it lives. The message-box log (warnings and
// fatal errors) is left as it is, silenced, or collected in `boxes`.
class LogCapture : public RecordingSink {
public:
    enum class Boxes { Keep, Silence, Capture };

    explicit LogCapture(Boxes mode = Boxes::Keep) : m_mode(mode)
    {
        Vask::SetMainLogSink(this);
        if (m_mode == Boxes::Silence)
            Vask::SetSecondaryLogSink(nullptr);
        else if (m_mode == Boxes::Capture)
            Vask::SetSecondaryLogSink(&boxes);
    }
    ~LogCapture() override
    {
        Vask::ResetMainLogSink();
        if (m_mode != Boxes::Keep)
            Vask::ResetSecondaryLogSink();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    RecordingSink boxes;

private:
    Boxes m_mode;
};

// For the child process of a death test: the main log goes to standard error,
// where the test matches it, and message boxes are silenced.
inline void LogToStderr()
{
    struct StderrSink : Vask::LogSink {
        void Write(const char* text) override { std::fprintf(stderr, "%s\n", text); }
    };
    static StderrSink sink;
    Vask::SetMainLogSink(&sink);
    Vask::SetSecondaryLogSink(nullptr);
}

}  // namespace VaskTest
