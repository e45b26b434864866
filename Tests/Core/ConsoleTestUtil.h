#pragma once
// Helpers shared by the console variable and command tests.
#include "Core/Log.h"

#include <string>
#include <vector>

namespace ConsoleTest {

class RecordingSink : public Vask::LogSink {
public:
    void Write(const char* text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

// Catches the main log for the lifetime of the scope.
struct MainLogCapture {
    RecordingSink sink;
    MainLogCapture() { Vask::SetMainLogSink(&sink); }
    ~MainLogCapture() { Vask::ResetMainLogSink(); }
};

}  // namespace ConsoleTest
