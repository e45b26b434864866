// vaskswd: writes level geometry files and prints them as text.
//
//   vaskswd grid <columns> <rows> <output.swd>   a grid of rooms joined by doors
//   vaskswd level <input.txt> <output.swd>       a level from its text (SwdLevelText.h)
//   vaskswd dump <input.swd>                     the file as text
//   vaskswd grass <input.gvl.txt> <output.gvl>   a grass vision layer (SwdGrass.h)
#include "SwdGrass.h"
#include "SwdLevelText.h"
#include "SwdWriter.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

// The exit code tells a calling script what happened: 0 for success, 1 when a file cannot be read
// or written or its text is bad, 2 for a wrong command line. A mode is taken only with its exact
// number of arguments, so "grid 4 4" without an output file falls through to the usage text.
int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "grid" && argc == 5) {
        // atoi gives 0 for text that does not begin with a number, so such an argument is turned
        // away by the check for less than 1 below.
        const int cols = std::atoi(argv[2]);
        const int rows = std::atoi(argv[3]);
        if (cols < 1 || rows < 1 || cols * rows > 4096) {
            std::fputs("vaskswd: the grid needs 1 to 4096 rooms\n", stderr);
            return 2;
        }
        std::string error;
        if (!Vask::Tools::SaveSwd(Vask::Tools::MakeRoomGrid(cols, rows, 16.0f, 4.0f), argv[4], error)) {
            std::fprintf(stderr, "vaskswd: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (mode == "level" && argc == 4) {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "vaskswd: cannot read %s\n", argv[2]);
            return 1;
        }
        Vask::Tools::SwdLevel level;
        std::string error;
        if (!Vask::Tools::ParseLevelText(in, level, error)) {
            std::fprintf(stderr, "vaskswd: %s: %s\n", argv[2], error.c_str());
            return 1;
        }
        if (!Vask::Tools::SaveSwd(level, argv[3], error)) {
            std::fprintf(stderr, "vaskswd: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (mode == "grass" && argc == 4) {
        std::ifstream in(argv[2], std::ios::binary);
        std::vector<uint8_t> bytes;
        std::string error;
        if (!in || !Vask::Tools::WriteGrassVision(in, bytes, error)) {
            std::fprintf(stderr, "vaskswd: %s: %s\n", argv[2], in ? error.c_str() : "cannot read");
            return 1;
        }
        // The output is opened only after the whole text has been converted, because opening
        // truncates: bad input leaves an existing file as it was.
        std::ofstream out(argv[3], std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return out ? 0 : 1;
    }
    if (mode == "dump" && argc == 3) {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "vaskswd: cannot read %s\n", argv[2]);
            return 1;
        }
        // istreambuf_iterator takes the raw bytes, where formatted reading would skip white space
        // and lose data.
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::fputs(Vask::Tools::DumpSwd(bytes).c_str(), stdout);
        // DumpSwd hands back nothing but text, so a problem it meets in the bytes can show only in
        // that text, not in the exit code.
        return 0;
    }
    std::fputs("usage: vaskswd grid <columns> <rows> <output.swd>\n"
               "       vaskswd level <input.txt> <output.swd>\n"
               "       vaskswd dump <input.swd>\n"
               "       vaskswd grass <input.gvl.txt> <output.gvl>\n",
               stderr);
    return 2;
}
