// vaskvs: turns the text form of a value tree into a ".vaskvs" file with the
// engine's own writer, and a ".vaskvs" file back into text for inspection.
//
//   vaskvs compile <input.vaskvs.txt> <output.vaskvs>
//   vaskvs dump <input.vaskvs> [<output.txt>]     (standard output without one)
//
// The text syntax is described in VaskvsText.h.
#include "VaskvsText.h"

#include "../Common/StderrLog.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Usage()
{
    std::fputs("usage: vaskvs compile <input.vaskvs.txt> <output.vaskvs>\n"
               "       vaskvs dump <input.vaskvs> [<output.txt>]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    Vask::Tools::StderrLog stderrLog;

    std::string error;
    int result = 0;
    if (argc == 4 && std::strcmp(argv[1], "compile") == 0) {
        if (!Vask::Tools::CompileValueTreeFile(argv[2], argv[3], error))
            result = 1;
    } else if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "dump") == 0) {
        std::string text;
        if (!Vask::Tools::DumpValueTreeFile(argv[2], text, error)) {
            result = 1;
        } else if (argc == 4) {
            FILE* file = std::fopen(argv[3], "wb");
            bool ok = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
            if (file && std::fclose(file) != 0)
                ok = false;
            if (!ok) {
                error = std::string("cannot write ") + argv[3];
                result = 1;
            }
        } else {
            std::fwrite(text.data(), 1, text.size(), stdout);
        }
    } else {
        result = Usage();
    }
    if (result == 1)
        std::fprintf(stderr, "vaskvs: %s\n", error.c_str());
    return result;
}
