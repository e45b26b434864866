#pragma once
// The log of a command-line tool: while a StderrLog lives, the engine's lines
// (warnings about damaged files and the like) go to standard error only.
#include "Base/Log.h"

#include <cstdio>

namespace Vask::Tools {

class StderrLog : public LogSink {
public:
    StderrLog()
    {
        SetMainLogSink(this);
        SetSecondaryLogSink(nullptr);
    }
    ~StderrLog() override
    {
        ResetMainLogSink();
        ResetSecondaryLogSink();
    }
    StderrLog(const StderrLog&) = delete;
    StderrLog& operator=(const StderrLog&) = delete;

    void Write(const char* text) override
    {
        std::fputs(text, stderr);
        std::fputc('\n', stderr);
    }
};

}  // namespace Vask::Tools
