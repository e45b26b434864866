// vasklogic: decision graphs between their text form and their binary file.
//
//   vasklogic tobinary <logic.txt> <output.logic>
//   vasklogic totext <input.logic> [<output.txt>]   (standard output without one)
//   vasklogic dump builtin:<1-4> [--expect <text>]  (the built-in graph's text)
//   vasklogic check <logic.txt>                     (text, binary and back agree)
//
// The text is a value tree (Tools/vaskvs/VaskvsText.h) whose root holds a
// "Logic" block.
#include "AI/brain/LogicManager.h"
#include "LogicText.h"

#include "../Common/StderrLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace Vask;
using namespace Vask::Tools;

namespace {

// Exit code 2 marks a wrong command line, while Fail gives 1 for a command that ran and did not
// succeed.
int Usage()
{
    std::fputs("usage: vasklogic tobinary <logic.txt> <output.logic>\n"
               "       vasklogic totext <input.logic> [<output.txt>]\n"
               "       vasklogic dump builtin:<1-4> [--expect <text>]\n"
               "       vasklogic check <logic.txt>\n",
               stderr);
    return 2;
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "vasklogic: %s\n", message.c_str());
    return 1;
}

// An empty graph ready for reading. The member initializer runs before the constructor body, so
// logic is set when InitNodes is called; the readers expect the nodes to exist.
struct Graph {
    std::unique_ptr<LogicFSM> logic = std::make_unique<LogicFSM>();
    Graph() { logic->InitNodes(); }
};

// Puts the path in front of the parser's message; the message for an unreadable file already names
// it.
bool ReadText(const char* path, LogicFSM& logic, std::string& error)
{
    std::string text;
    if (!ReadFileBytes(path, text)) {
        error = std::string("cannot read ") + path;
        return false;
    }
    if (!ReadLogicText(text, logic, error)) {
        error = std::string(path) + ": " + error;
        return false;
    }
    return true;
}

// Returns the exit code for main; a null path means standard output.
int Output(const std::string& text, const char* path)
{
    if (!path) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    return WriteFileBytes(path, text.data(), text.size()) ? 0 : Fail(std::string("cannot write ") + path);
}

// Text, binary, the graph read back, its text and binary again: all agree.
int Check(const char* path)
{
    // The graph passes from first (the text) through binary to second, then through printed text
    // to third. Each stage starts from a fresh Graph, so nothing left over from an earlier one can
    // hide a loss.
    std::string error;
    Graph first;
    if (!ReadText(path, *first.logic, error))
        return Fail(error);
    // A graph without transitions fails here, even if it would survive the round trip.
    if (first.logic->GetTransitionCount() == 0)
        return Fail(std::string(path) + ": no transitions");
    const std::vector<uint8_t> binary = LogicBinary(*first.logic);
    Graph second;
    if (!ReadLogicBinary(binary, *second.logic, error))
        return Fail(error);
    const std::string text = PrintLogicText(*second.logic);
    Graph third;
    if (!ReadLogicText(text, *third.logic, error))
        return Fail("printed text: " + error);
    // Equal bytes show that the printed text carries all that the binary form stores.
    if (LogicBinary(*third.logic) != binary)
        return Fail(std::string(path) + ": the binary of the printed text differs");
    // third against second shows that printing and reading again changes nothing; first against
    // second shows that the binary form kept all that the text shows.
    if (PrintLogicText(*third.logic) != text || PrintLogicText(*first.logic) != text)
        return Fail(std::string(path) + ": the printed texts differ");
    std::printf("%s: %d transitions, %zu bytes, round trip ok\n", path, first.logic->GetTransitionCount(),
                binary.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    StderrLog log;
    // From here on argv[1] and argv[2] exist; each command checks its own exact count below.
    if (argc < 3)
        return Usage();
    const std::string command = argv[1];
    std::string error;
    if (command == "tobinary" && argc == 4) {
        Graph graph;
        if (!ReadText(argv[2], *graph.logic, error))
            return Fail(error);
        const std::vector<uint8_t> binary = LogicBinary(*graph.logic);
        return WriteFileBytes(argv[3], binary.data(), binary.size()) ? 0
                                                                     : Fail(std::string("cannot write ") + argv[3]);
    }
    if (command == "totext" && (argc == 3 || argc == 4)) {
        std::string bytes;
        if (!ReadFileBytes(argv[2], bytes))
            return Fail(std::string("cannot read ") + argv[2]);
        Graph graph;
        if (!ReadLogicBinary(std::vector<uint8_t>(bytes.begin(), bytes.end()), *graph.logic, error))
            return Fail(std::string(argv[2]) + ": " + error);
        return Output(PrintLogicText(*graph.logic), argc == 4 ? argv[3] : nullptr);
    }
    // Four arguments, as with --expect but no file, match neither count and end in the usage text.
    if (command == "dump" && (argc == 3 || (argc == 5 && std::strcmp(argv[3], "--expect") == 0))) {
        if (std::strncmp(argv[2], "builtin:", 8) != 0)
            return Usage();
        // The number starts after the 8 characters of "builtin:", so "builtin:3" asks for graph 3.
        // Text that is no number gives 0 from atoi, and a null result is reported as no such
        // graph.
        std::unique_ptr<LogicFSM> logic(CreateBuiltInLogic(std::atoi(argv[2] + 8)));
        if (!logic)
            return Fail(std::string("no built-in graph ") + argv[2]);
        // This graph does not come from a Graph object, so its nodes have to be set up here before
        // it is printed.
        logic->InitNodes();
        const std::string text = PrintLogicText(*logic);
        if (argc == 3)
            return Output(text, nullptr);
        std::string expected;
        if (!ReadFileBytes(argv[4], expected))
            return Fail(std::string("cannot read ") + argv[4]);
        // The file was read in binary mode, so the comparison is byte for byte and different line
        // endings count as a difference.
        if (expected != text) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            return Fail(std::string(argv[2]) + " differs from " + argv[4] + " (its text is above)");
        }
        return 0;
    }
    if (command == "check" && argc == 3)
        return Check(argv[2]);
    return Usage();
}
