// vaskgrass: writes a grass file from its text form (GrassWriter.h).
//
//   vaskgrass <input.grass.txt> <output.grass>
#include "GrassWriter.h"

#include <cstdio>
#include <fstream>

// Reads the whole text form into a GrassDesc, turns that into bytes in memory and writes them in
// one go. The output is opened only after parsing succeeds, so a bad input leaves an existing
// output as it was, while a failed write removes it. Wrong usage returns 2, other failures 1.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: vaskgrass <input> <output>\n", stderr);
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "vaskgrass: cannot read %s\n", argv[1]);
        return 1;
    }
    Vask::Tools::GrassDesc desc;
    std::string error;
    if (!Vask::Tools::ParseGrassText(input, desc, error)) {
        std::fprintf(stderr, "vaskgrass: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const std::vector<uint8_t> bytes = Vask::Tools::BuildGrassFile(desc);
    std::ofstream output(argv[2], std::ios::binary);
    if (!output || !output.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        std::fprintf(stderr, "vaskgrass: cannot write %s\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
