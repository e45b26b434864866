#pragma once
// Helpers shared by the console variable and command tests.
#include "Core/CommandArgs.h"
#include "TestLogCapture.h"

#include <string>
#include <vector>

namespace ConsoleTest {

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

// The calls of the recording command, cleared by each test that uses it.
inline std::vector<Call> g_calls;

inline void RecordCall(Vask::CommandArgs* args, Vask::LogSink* output, void* user)
{
    g_calls.push_back(MakeCall(args, output, user));
}

}  // namespace ConsoleTest
