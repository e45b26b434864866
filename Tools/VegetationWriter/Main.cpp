// vaskvegetation: writes a vegetation map from its text form
// (VegetationWriter.h).
//
//   vaskvegetation <input.veg.txt> <output.veg>
#include "VegetationWriter.h"

#include <cstdio>
#include <fstream>

// Parses the vegetation text completely, builds the map in memory and only then opens the output,
// so a rejected input never truncates an earlier map. Binary mode keeps the bytes free of newline
// translation. If the write fails, the output is removed; the exit code is 2 for wrong usage and 1
// for other failures.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: vaskvegetation <input> <output>\n", stderr);
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "vaskvegetation: cannot read %s\n", argv[1]);
        return 1;
    }
    Vask::Tools::VegetationDesc desc;
    std::string error;
    if (!Vask::Tools::ParseVegetationText(input, desc, error)) {
        std::fprintf(stderr, "vaskvegetation: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const std::vector<uint8_t> bytes = Vask::Tools::BuildVegetationMap(desc);
    std::ofstream output(argv[2], std::ios::binary);
    if (!output || !output.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        std::fprintf(stderr, "vaskvegetation: cannot write %s\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
