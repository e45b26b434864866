// vaskterrain: writes a terrain file ("SLND" mesh and "HTMP" height map) or
// a stand-alone height map file from the text form of a terrain
// (TerrainText.h).
//
//   vaskterrain terrain <input.sld.txt> <output.sld>
//   vaskterrain heightmap <input.txt> <output>
//   vaskterrain lightmap <input.lmap.txt> <output.dds>   (TerrainLightmap.h)
#include "TerrainLightmap.h"
#include "TerrainText.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// Parses two texts in turn, since the lightmap text holds just the sun, the ambient level and the
// picture's size, and names the terrain text that supplies the field. Nothing is written until
// both have parsed. The result is the exit code: 1 for a failure, 0 for success.
int WriteLightmap(const char* input, const char* output)
{
    std::ifstream text(input, std::ios::binary);
    Vask::Tools::TerrainLightmapDesc desc;
    std::string error;
    if (!text || !Vask::Tools::ParseTerrainLightmapText(text, desc, error)) {
        std::fprintf(stderr, "vaskterrain: %s: %s\n", input, text ? error.c_str() : "cannot read");
        return 1;
    }
    // The named terrain is looked up beside the lightmap text, not in the working directory:
    // "maps/a.lmap.txt" naming "b.sld.txt" reads "maps/b.sld.txt". An absolute name replaces the
    // folder.
    const std::filesystem::path terrainPath = std::filesystem::path(input).parent_path() / desc.terrain;
    std::ifstream terrainText(terrainPath, std::ios::binary);
    Vask::Tools::TerrainDesc terrain;
    if (!terrainText || !Vask::Tools::ParseTerrainText(terrainText, terrain, error)) {
        std::fprintf(stderr, "vaskterrain: %s: %s\n", terrainPath.c_str(), terrainText ? error.c_str() : "cannot read");
        return 1;
    }
    if (!Vask::Tools::WriteDds(output, Vask::Tools::BakeTerrainLightmap(terrain, desc))) {
        std::fprintf(stderr, "vaskterrain: cannot write %s\n", output);
        // A failed write may leave a partial picture, which a build could mistake for a finished
        // one.
        std::remove(output);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The count is tested first, so argv[1] is not read when it is absent.
    const bool terrain = argc == 4 && std::strcmp(argv[1], "terrain") == 0;
    const bool heightMap = argc == 4 && std::strcmp(argv[1], "heightmap") == 0;
    if (argc == 4 && std::strcmp(argv[1], "lightmap") == 0)
        return WriteLightmap(argv[2], argv[3]);
    if (!terrain && !heightMap) {
        std::fputs("usage: vaskterrain terrain|heightmap|lightmap <input> <output>\n", stderr);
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
    // Both modes take the same text; they differ in whether the mesh chunk comes before the height
    // map chunk.
    const std::vector<uint8_t> bytes =
        terrain ? Vask::Tools::BuildTerrainFile(desc) : Vask::Tools::BuildHeightMapFile(desc);
    if (!Vask::Tools::WriteFileBytes(argv[3], bytes, error)) {
        std::fprintf(stderr, "vaskterrain: %s\n", error.c_str());
        // WriteFileBytes has closed the file by now, so a partial one can be removed.
        std::remove(argv[3]);
        return 1;
    }
    return 0;
}
