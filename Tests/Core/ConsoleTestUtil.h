#pragma once
// Helpers shared by the console variable and command tests.
#include "Core/CommandArgs.h"
#include "Base/Log.h"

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

// One run of a recording command: its words, where its output went and its
// user data.
struct Call {
    std::vector<std::string> words;
    Vask::LogSink* output;
    void* user;
};

inline Call MakeCall(Vask::CommandArgs* args, Vask::LogSink* output, void* user)
{
    Call call{{}, output, user};
    for (int i = 0; i < args->GetCount(); ++i)
        call.words.emplace_back(args->GetArg(i));
    return call;
}

}  // namespace ConsoleTest
