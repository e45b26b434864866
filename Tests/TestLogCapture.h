#pragma once
// Collects what is written to the main log while it lives.
#include "Base/Log.h"

#include <string>
#include <vector>

namespace VaskTest {

class LogCapture : public Vask::LogSink {
public:
    LogCapture() { Vask::SetMainLogSink(this); }
    ~LogCapture() override { Vask::ResetMainLogSink(); }
    void Write(const char* text) override { lines.emplace_back(text); }
    bool Contains(const char* part) const
    {
        for (const auto& line : lines)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

}  // namespace VaskTest
