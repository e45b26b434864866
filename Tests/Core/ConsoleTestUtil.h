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

}  // namespace ConsoleTest
