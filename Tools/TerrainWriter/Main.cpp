// vaskterrain: writes a terrain file ("SLND" mesh and "HTMP" height map) or
// a stand-alone height map file from the text form of a terrain
// (TerrainText.h).
//
//   vaskterrain terrain <input.sld.txt> <output.sld>
//   vaskterrain heightmap <input.txt> <output>
#include "TerrainText.h"

#include <cstdio>
#include <cstring>
#include <fstream>

int main(int argc, char** argv)
{
    const bool terrain = argc == 4 && std::strcmp(argv[1], "terrain") == 0;
    const bool heightMap = argc == 4 && std::strcmp(argv[1], "heightmap") == 0;
    if (!terrain && !heightMap) {
        std::fputs("usage: vaskterrain terrain|heightmap <input> <output>\n", stderr);
        return 2;
    }
    std::ifstream input(argv[2], std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "vaskterrain: cannot read %s\n", argv[2]);
        return 1;
    }
    Vask::Tools::TerrainDesc desc;
    std::string error;
    if (!Vask::Tools::ParseTerrainText(input, desc, error)) {
        std::fprintf(stderr, "vaskterrain: %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    const std::vector<uint8_t> bytes =
        terrain ? Vask::Tools::BuildTerrainFile(desc) : Vask::Tools::BuildHeightMapFile(desc);
    if (!Vask::Tools::WriteFileBytes(argv[3], bytes, error)) {
        std::fprintf(stderr, "vaskterrain: %s\n", error.c_str());
        std::remove(argv[3]);
        return 1;
    }
    return 0;
}
